#include "destination-list.h"

#include "terminal-text.h"
#include "upload-state.h"

#include <gio/gio.h>
#include <libgupnp-av/gupnp-av.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct Folder {
    std::string id;
    std::string path; // titles from the root down, "/" between them
    guint depth;      // 0 for the root
};

// A container as one Browse answer shows it.
struct Child {
    std::string id;
    std::string title;
    bool restricted;
    gint child_count; // -1 when the server does not say
    std::string accepts;
};

struct Walk {
    GUPnPServiceProxy *cds;
    Folder current;
    guint next_index = 0; // StartingIndex of the current folder's next page
    std::deque<Folder> waiting;
    guint containers = 0;
    guint listed = 0;
    bool cut = false;
    bool root_answered = false;
    std::string automatic_choice;
};

std::unique_ptr<Walk> walk;

constexpr const char *NO_TITLE = "(untitled)";

struct Kind {
    const char *class_prefix;
    const char *name;
};

// In the order they are shown.
constexpr Kind KINDS[] = {
    {"object.item.audioItem", "audio"},
    {"object.item.imageItem", "image"},
    {"object.item.videoItem", "video"},
    {"object.container", "containers"},
};

bool is_class_or_below(const char *upnp_class, const char *prefix)
{
    const size_t length = strlen(prefix);
    return strncmp(upnp_class, prefix, length) == 0 && (upnp_class[length] == '\0' || upnp_class[length] == '.');
}

void container_available_cb(GUPnPDIDLLiteParser *, GUPnPDIDLLiteContainer *container, gpointer user_data)
{
    auto *children = static_cast<std::vector<Child> *>(user_data);
    auto *object = GUPNP_DIDL_LITE_OBJECT(container);
    const char *id = gupnp_didl_lite_object_get_id(object);
    const char *title = gupnp_didl_lite_object_get_title(object);
    GList *classes = gupnp_didl_lite_container_get_create_classes(container);
    children->push_back(Child{id != nullptr ? id : "", title != nullptr ? title : NO_TITLE,
                              id == nullptr || gupnp_didl_lite_object_get_restricted(object) != FALSE,
                              gupnp_didl_lite_container_get_child_count(container), accepted_kinds(classes)});
    g_list_free_full(classes, g_free);
}

std::vector<Child> children_from_didl(const char *didl, GError **error)
{
    std::vector<Child> children;
    g_autoptr(GUPnPDIDLLiteParser) parser = gupnp_didl_lite_parser_new();
    g_signal_connect_data(parser, "container-available", G_CALLBACK(container_available_cb), &children, nullptr,
                          static_cast<GConnectFlags>(0));
    gupnp_didl_lite_parser_parse_didl(parser, didl, error);
    return children;
}

// The automatic choice takes the last unrestricted container of the root's
// first answer.
std::string automatic_choice_among(const std::vector<Child> &children)
{
    auto last = std::find_if(children.rbegin(), children.rend(), [](const Child &c) { return !c.restricted; });
    return last != children.rend() ? last->id : std::string();
}

void print_destination(const Child &child, const std::string &path)
{
    g_print("%s\t%s\taccepts: %s%s\n", terminal_text(child.id.c_str()).c_str(),
            terminal_text(path.c_str()).c_str(), child.accepts.c_str(),
            child.id == walk->automatic_choice ? "\tautomatic choice" : "");
    walk->listed++;
}

// Lists what the limits allow and queues it for the walk. Beyond the
// limits the walk only looks whether there is more, to say so.
void take_children(const std::vector<Child> &children)
{
    const Folder &parent = walk->current;
    for (const Child &child : children) {
        if (parent.depth >= LIST_MAX_DEPTH || walk->containers >= LIST_MAX_CONTAINERS) {
            walk->cut = true;
            return;
        }
        walk->containers++;
        std::string path = parent.depth == 0 ? child.title : parent.path + "/" + child.title;
        if (!child.restricted)
            print_destination(child, path);
        // Restricted containers are walked too: they may hold open ones.
        if (child.child_count != 0 && !child.id.empty())
            walk->waiting.push_back(Folder{child.id, std::move(path), parent.depth + 1});
    }
}

guint answer_number(const char *text)
{
    guint64 value = 0;
    if (text == nullptr || !g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT, &value, nullptr))
        return 0;
    return static_cast<guint>(value);
}

void end_walk()
{
    if (walk->cut)
        g_printerr("Note: the list stops at %u levels below the root and %u containers; the server has more.\n",
                   LIST_MAX_DEPTH, LIST_MAX_CONTAINERS);
    if (walk->listed == 0)
        g_printerr("No container on MediaServer %s takes new items.\n", terminal_text(target_udn).c_str());
    application_exit();
}

void browse_current();

void browse_next_folder()
{
    if (walk->cut || walk->waiting.empty()) {
        end_walk();
        return;
    }
    walk->current = std::move(walk->waiting.front());
    walk->waiting.pop_front();
    walk->next_index = 0;
    browse_current();
}

void browse_cb(GObject *source, GAsyncResult *result, gpointer)
{
    g_autoptr(GError) error = nullptr;
    g_autofree char *didl = nullptr;
    g_autofree char *returned = nullptr;
    g_autofree char *total = nullptr;

    GUPnPServiceProxyAction *action = gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(source), result,
                                                                             &error);
    // Read as text: a count that is missing or no number must not cost the result.
    if (error == nullptr)
        gupnp_service_proxy_action_get_result(action, &error, "Result", G_TYPE_STRING, &didl,
                                              "NumberReturned", G_TYPE_STRING, &returned,
                                              "TotalMatches", G_TYPE_STRING, &total, nullptr);
    if (error == nullptr && didl == nullptr)
        g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "the MediaServer sent no Result");
    if (error != nullptr) {
        if (walk->current.depth == 0) {
            g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to browse root container: %s",
                  terminal_text(error->message).c_str());
            application_exit();
            return;
        }
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to browse container '%s': %s",
              terminal_text(walk->current.id.c_str()).c_str(), terminal_text(error->message).c_str());
        browse_next_folder();
        return;
    }

    g_autoptr(GError) parse_error = nullptr;
    const std::vector<Child> children = children_from_didl(didl, &parse_error);
    // GUPnP-AV calls a folder without children an empty node.
    if (g_error_matches(parse_error, G_MARKUP_ERROR, G_MARKUP_ERROR_EMPTY))
        g_clear_error(&parse_error);
    if (parse_error != nullptr)
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to parse result DIDL from MediaServer: %s",
              terminal_text(parse_error->message).c_str());
    if (walk->current.depth == 0 && !std::exchange(walk->root_answered, true))
        walk->automatic_choice = automatic_choice_among(children);
    take_children(children);

    // Servers may answer in pages, whatever was asked for.
    const guint count = answer_number(returned);
    if (!walk->cut && parse_error == nullptr && count != 0 && walk->next_index + count < answer_number(total)) {
        walk->next_index += count;
        browse_current();
        return;
    }
    browse_next_folder();
}

void browse_current()
{
    GUPnPServiceProxyAction *action = gupnp_service_proxy_action_new("Browse",
        "ObjectID", G_TYPE_STRING, walk->current.id.c_str(),
        "BrowseFlag", G_TYPE_STRING, "BrowseDirectChildren",
        "Filter", G_TYPE_STRING, "*",
        "StartingIndex", G_TYPE_UINT, walk->next_index,
        "RequestedCount", G_TYPE_UINT, 0u,
        "SortCriteria", G_TYPE_STRING, "",
        nullptr);
    gupnp_service_proxy_call_action_async(walk->cds, action, nullptr, browse_cb, nullptr);
    gupnp_service_proxy_action_unref(action);
}

} // namespace

std::string accepted_kinds(GList *create_classes)
{
    std::vector<std::string> kinds;
    std::vector<std::string> others;
    for (const Kind &kind : KINDS)
        for (GList *at = create_classes; at != nullptr; at = at->next)
            if (is_class_or_below(static_cast<const char *>(at->data), kind.class_prefix)) {
                kinds.emplace_back(kind.name);
                break;
            }
    for (GList *at = create_classes; at != nullptr; at = at->next) {
        const char *upnp_class = static_cast<const char *>(at->data);
        const bool known = std::any_of(std::begin(KINDS), std::end(KINDS), [&](const Kind &kind) {
            return is_class_or_below(upnp_class, kind.class_prefix);
        });
        std::string shown = terminal_text(upnp_class);
        if (!known && std::find(others.begin(), others.end(), shown) == others.end())
            others.push_back(std::move(shown));
    }
    kinds.insert(kinds.end(), others.begin(), others.end());
    if (kinds.empty())
        return "anything";
    std::string text = kinds.front();
    for (auto at = kinds.begin() + 1; at != kinds.end(); ++at)
        text += ", " + *at;
    return text;
}

void list_destinations(GUPnPServiceProxy *cds)
{
    walk = std::make_unique<Walk>();
    walk->cds = cds;
    walk->current = Folder{"0", "", 0};
    browse_current();
}

void finish_destination_list()
{
    walk.reset();
}
