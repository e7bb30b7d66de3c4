// SPDX-License-Identifier: GPL-2.0-or-later
// DIDL-Lite documents: the item we send, and what the server's answers hold.
#include "didl.h"

#include "media-kind.h"

#include <libgupnp-av/gupnp-av.h>
#include <libxml/tree.h>

#include <cstring>
#include <utility>

namespace {

// Characters XML 1.0 cannot carry, even escaped.
bool forbidden_in_xml(gunichar c)
{
    // Tab, line feed and carriage return are the control characters below 0x20 that pass.
    // Surrogates need no test here, as xml_text calls this after g_utf8_get_char_validated, which
    // rejects them.
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff;
}

// Carried from item to item through one parse. Until with_uri is set, found holds the first item's
// id as a fallback; after that it is final.
struct ItemSearch {
    NewItem found;
    bool first_seen = false;
    bool with_uri = false;
};

void item_available_cb(GUPnPDIDLLiteParser *, GUPnPDIDLLiteItem *item, gpointer user_data)
{
    auto *search = static_cast<ItemSearch *>(user_data);
    // The parser goes on emitting items after a match, so later ones are dropped here.
    if (search->with_uri)
        return;
    auto *object = GUPNP_DIDL_LITE_OBJECT(item);
    const char *id = gupnp_didl_lite_object_get_id(object);
    // std::exchange hands back the old flag, so a later item without a URI cannot replace the
    // fallback id. With items "a" (no URI) and "b" (with one), found is first {"a", ""} and then
    // {"b", uri}; with "a" alone it stays {"a", ""}.
    if (!std::exchange(search->first_seen, true))
        search->found.id = id != nullptr ? id : "";

    GList *resources = gupnp_didl_lite_object_get_resources(object);
    if (resources == nullptr)
        return;
    // Only the first resource counts. An empty URI names nowhere to import to.
    const char *uri =
        gupnp_didl_lite_resource_get_import_uri(GUPNP_DIDL_LITE_RESOURCE(resources->data));
    // The id and the URI are replaced together, so they come from the same item. The URI belongs
    // to the resource and is copied into found before the list is released below.
    if (uri != nullptr && *uri != '\0') {
        search->found = NewItem{id != nullptr ? id : "", uri};
        search->with_uri = true;
    }
    // The list and a reference on each resource are ours, so both are given up here.
    g_list_free_full(resources, g_object_unref);
}

std::vector<CreateClass> create_classes_of(GUPnPDIDLLiteContainer *container)
{
    std::vector<CreateClass> classes;
    GList *found = gupnp_didl_lite_container_get_create_classes_full(container);
    for (GList *at = found; at != nullptr; at = at->next) {
        auto *create_class = static_cast<GUPnPDIDLLiteCreateClass *>(at->data);
        const char *content = gupnp_didl_lite_create_class_get_content(create_class);
        // An entry without content names no class and is left out, so the result can be shorter
        // than the server's list.
        if (content != nullptr)
            classes.push_back(CreateClass{
                content, gupnp_didl_lite_create_class_get_include_derived(create_class) != FALSE});
    }
    g_list_free_full(found, g_object_unref);
    return classes;
}

void container_available_cb(GUPnPDIDLLiteParser *, GUPnPDIDLLiteContainer *container,
                            gpointer user_data)
{
    auto *containers = static_cast<std::vector<ContainerEntry> *>(user_data);
    auto *object = GUPNP_DIDL_LITE_OBJECT(container);
    const char *id = gupnp_didl_lite_object_get_id(object);
    const char *title = gupnp_didl_lite_object_get_title(object);
    // A missing id or title becomes an empty string, as a std::string cannot be made from a null
    // pointer. The has_ flags keep a missing value apart from one that is there but empty;
    // takes_new_items relies on this for the id.
    containers->push_back(ContainerEntry{
        id != nullptr ? id : "", id != nullptr, title != nullptr ? title : "", title != nullptr,
        gupnp_didl_lite_object_get_restricted(object) != FALSE,
        gupnp_didl_lite_container_get_child_count(container), create_classes_of(container)});
}

// The resource's size attribute when it is a number: GUPnP-AV reads one
// that is not as 0, which an empty file would match.
std::optional<guint64> stated_size(GUPnPDIDLLiteResource *resource)
{
    // The node still belongs to the document, while xmlGetProp returns a copy that has to go back
    // through xmlFree.
    xmlNode *node = gupnp_didl_lite_resource_get_xml_node(resource);
    xmlChar *text = node != nullptr ? xmlGetProp(node, BAD_CAST "size") : nullptr;
    guint64 size = 0;
    // The whole text must be a plain decimal number within 64 bits: "1024" gives 1024, while "12
    // KB", "-1" and an empty attribute give no size. A true "0" is still reported as 0.
    const bool number =
        text != nullptr && g_ascii_string_to_unsigned(reinterpret_cast<const char *>(text), 10, 0,
                                                      G_MAXUINT64, &size, nullptr) != FALSE;
    xmlFree(text);
    return number ? std::optional<guint64>(size) : std::nullopt;
}

void child_item_cb(GUPnPDIDLLiteParser *, GUPnPDIDLLiteItem *item, gpointer user_data)
{
    auto *page = static_cast<ChildrenPage *>(user_data);
    auto *object = GUPNP_DIDL_LITE_OBJECT(item);
    const char *title = gupnp_didl_lite_object_get_title(object);
    ItemEntry entry{title != nullptr ? title : "", {}};
    GList *resources = gupnp_didl_lite_object_get_resources(object);
    // Resources without a usable size add nothing, so positions in sizes do not match positions in
    // the resource list.
    for (GList *at = resources; at != nullptr; at = at->next)
        if (std::optional<guint64> size = stated_size(GUPNP_DIDL_LITE_RESOURCE(at->data)))
            entry.sizes.push_back(*size);
    g_list_free_full(resources, g_object_unref);
    page->items.push_back(std::move(entry));
}

void child_container_cb(GUPnPDIDLLiteParser *parser, GUPnPDIDLLiteContainer *container,
                        gpointer user_data)
{
    // container_available_cb expects a bare vector as its user data, so it gets the page's
    // containers rather than the page.
    container_available_cb(parser, container, &static_cast<ChildrenPage *>(user_data)->containers);
}

// A document without any object is GUPnP-AV's "empty node".
void unless_empty(GError *parse_error, GError **error)
{
    // Takes ownership of parse_error: it is either handed on to the caller or freed. Without a
    // parse error, *error is left untouched.
    if (parse_error != nullptr &&
        !g_error_matches(parse_error, G_MARKUP_ERROR, G_MARKUP_ERROR_EMPTY))
        g_propagate_error(error, parse_error);
    else if (parse_error != nullptr)
        g_error_free(parse_error);
}

// What every object we ask for has: the server gives the id.
void describe_new_object(GUPnPDIDLLiteObject *object, const char *parent_id,
                         const std::string &title)
{
    gupnp_didl_lite_object_set_parent_id(object, parent_id);
    gupnp_didl_lite_object_set_id(object, "");
    gupnp_didl_lite_object_set_restricted(object, FALSE);
    gupnp_didl_lite_object_set_title(object, title.c_str());
}

}  // namespace

std::string xml_text(const char *text)
{
    constexpr char REPLACEMENT[] = "\xef\xbf\xbd";  // U+FFFD
    std::string out;
    const char *end = text + strlen(text);
    for (const char *at = text; at < end;) {
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        // GLib returns -1 for an invalid sequence and -2 for one cut off by the end of the text.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out += REPLACEMENT;
            // Moving on by a single byte keeps valid text that follows a bad one: "a", 0xff, "b"
            // becomes "a", U+FFFD, "b". A three-byte character cut after its second byte yields
            // two replacements.
            at++;
            continue;
        }
        // g_utf8_next_char trusts the lead byte for the length, so it may run only once the
        // character has been validated.
        const char *next = g_utf8_next_char(at);
        if (forbidden_in_xml(c))
            out += REPLACEMENT;
        else
            out.append(at, next);
        at = next;
    }
    return out;
}

std::string item_title(const char *path, const char *title)
{
    // The name is the last path component, so "/music/a.mp3" without a title gives "a.mp3". A
    // title that is empty but not null is still used as given.
    g_autofree char *basename = g_path_get_basename(path);
    return xml_text(title != nullptr ? title : basename);
}

char *item_document(const char *path, const char *title, const char *container_id,
                    const char *mime_type, const char *upnp_class)
{
    g_autoptr(GUPnPDIDLLiteWriter) writer = gupnp_didl_lite_writer_new(nullptr);
    g_autoptr(GUPnPDIDLLiteItem) item = gupnp_didl_lite_writer_add_item(writer);
    auto *object = GUPNP_DIDL_LITE_OBJECT(item);
    describe_new_object(object, container_id, item_title(path, title));

    g_autoptr(GUPnPDIDLLiteResource) resource = gupnp_didl_lite_object_add_resource(object);
    // The resource is there to carry the protocol info, which tells the server the MIME type; its
    // URI stays empty.
    gupnp_didl_lite_resource_set_uri(resource, "");

    g_autoptr(GUPnPProtocolInfo) info = gupnp_protocol_info_new();
    gupnp_protocol_info_set_mime_type(info, mime_type);
    gupnp_protocol_info_set_protocol(info, "*");
    gupnp_didl_lite_resource_set_protocol_info(resource, info);

    gupnp_didl_lite_object_set_upnp_class(object, upnp_class);

    // The setters above change the writer's XML tree, so the text is taken last. The caller owns
    // the string and releases it with g_free.
    return gupnp_didl_lite_writer_get_string(writer);
}

char *container_document(const char *title, const char *parent_id, const char *upnp_class)
{
    g_autoptr(GUPnPDIDLLiteWriter) writer = gupnp_didl_lite_writer_new(nullptr);
    g_autoptr(GUPnPDIDLLiteContainer) container = gupnp_didl_lite_writer_add_container(writer);
    auto *object = GUPNP_DIDL_LITE_OBJECT(container);
    // The title goes through the same cleaning as an item's, and must not be null.
    describe_new_object(object, parent_id, xml_text(title));
    gupnp_didl_lite_object_set_upnp_class(object, upnp_class);
    return gupnp_didl_lite_writer_get_string(writer);
}

NewItem new_item_from_didl(const char *didl, GError **error)
{
    ItemSearch search;
    g_autoptr(GUPnPDIDLLiteParser) parser = gupnp_didl_lite_parser_new();
    // The handlers run inside the parse call below, so a pointer to a local variable stays valid
    // as long as it is needed.
    g_signal_connect_data(parser, "item-available", G_CALLBACK(item_available_cb), &search, nullptr,
                          static_cast<GConnectFlags>(0));
    // The caller's error is passed straight on, so an answer without any object counts as a
    // failure here, unlike in children_from_didl.
    gupnp_didl_lite_parser_parse_didl(parser, didl, error);
    return search.found;
}

std::vector<ContainerEntry> containers_from_didl(const char *didl, GError **error)
{
    std::vector<ContainerEntry> containers;
    g_autoptr(GUPnPDIDLLiteParser) parser = gupnp_didl_lite_parser_new();
    g_signal_connect_data(parser, "container-available", G_CALLBACK(container_available_cb),
                          &containers, nullptr, static_cast<GConnectFlags>(0));
    gupnp_didl_lite_parser_parse_didl(parser, didl, error);
    return containers;
}

std::vector<ContainerEntry> children_from_didl(const char *didl, GError **error)
{
    // The error is caught locally first, because unless_empty has to look at its code before the
    // caller may see it.
    GError *parse_error = nullptr;
    std::vector<ContainerEntry> children = containers_from_didl(didl, &parse_error);
    unless_empty(parse_error, error);
    return children;
}

ChildrenPage children_page_from_didl(const char *didl, GError **error)
{
    ChildrenPage page;
    g_autoptr(GUPnPDIDLLiteParser) parser = gupnp_didl_lite_parser_new();
    // Both handlers fill the same page. Containers and items each keep their document order, but
    // how the two were interleaved is lost.
    g_signal_connect_data(parser, "container-available", G_CALLBACK(child_container_cb), &page,
                          nullptr, static_cast<GConnectFlags>(0));
    g_signal_connect_data(parser, "item-available", G_CALLBACK(child_item_cb), &page, nullptr,
                          static_cast<GConnectFlags>(0));
    GError *parse_error = nullptr;
    gupnp_didl_lite_parser_parse_didl(parser, didl, &parse_error);
    unless_empty(parse_error, error);
    return page;
}

// Looks at the id and the restricted flag alone; which classes the container accepts is not
// considered here.
bool takes_new_items(const ContainerEntry &container)
{
    // Without an id nothing could be created in it.
    return container.has_id && !container.restricted;
}
