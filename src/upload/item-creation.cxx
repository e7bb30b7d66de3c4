#include "item-creation.h"

#include "terminal-text.h"
#include "upload-state.h"

#include <gio/gio.h>
#include <libgupnp-av/gupnp-av.h>

#include <cstring>

namespace {

struct ClassRule {
    const char *pattern;
    const char *upnp_class;
};

constexpr ClassRule CLASS_TABLE[] = {
    {"audio/*", "object.item.audioItem.musicTrack"},
    {"video/*", "object.item.videoItem"},
    {"image/*", "object.item.imageItem"},
};

// Characters XML 1.0 cannot carry, even escaped.
bool forbidden_in_xml(gunichar c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff;
}

void item_available_cb(GUPnPDIDLLiteParser *, GUPnPDIDLLiteItem *item, gpointer user_data)
{
    auto *held = static_cast<char **>(user_data);
    if (*held != nullptr)
        return;

    GList *resources = gupnp_didl_lite_object_get_resources(GUPNP_DIDL_LITE_OBJECT(item));
    if (resources == nullptr)
        return;
    // Only the first resource counts. An empty URI names nowhere to import to.
    const char *uri = gupnp_didl_lite_resource_get_import_uri(GUPNP_DIDL_LITE_RESOURCE(resources->data));
    if (uri != nullptr && *uri != '\0')
        *held = g_strdup(uri);
    g_list_free_full(resources, g_object_unref);
}

void create_object_cb(GObject *source, GAsyncResult *result, gpointer user_data)
{
    g_autofree char *path = static_cast<char *>(user_data);
    auto *proxy = GUPNP_SERVICE_PROXY(source);
    g_autoptr(GError) error = nullptr;

    GUPnPServiceProxyAction *action = gupnp_service_proxy_call_action_finish(proxy, result, &error);
    if (error != nullptr) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "CreateObject call failed: %s", terminal_text(error->message).c_str());
        item_created(nullptr);
        return;
    }

    g_autofree char *didl = nullptr;
    if (!gupnp_service_proxy_action_get_result(action, &error, "Result", G_TYPE_STRING, &didl, nullptr)) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to create new item on remote container: %s",
              terminal_text(error != nullptr ? error->message : "unknown error").c_str());
        item_created(nullptr);
        return;
    }
    if (didl == nullptr) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL,
              "Failed to create new item on remote container.No reasons given by MediaServer.");
        item_created(nullptr);
        return;
    }

    g_autoptr(GError) parse_error = nullptr;
    char *import_uri = import_uri_from_didl(didl, &parse_error);
    if (parse_error != nullptr)
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to parse result DIDL from MediaServer: %s",
              terminal_text(parse_error->message).c_str());
    else if (import_uri == nullptr)
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "The MediaServer's new item for '%s' has no import URI",
              terminal_text(path).c_str());
    item_created(import_uri);
}

void send_create_object(const char *path, GUPnPServiceProxy *cds, const char *container_id, const char *didl)
{
    GUPnPServiceProxyAction *action = gupnp_service_proxy_action_new("CreateObject",
        "ContainerID", G_TYPE_STRING, container_id,
        "Elements", G_TYPE_STRING, didl,
        nullptr);
    gupnp_service_proxy_call_action_async(cds, action, nullptr, create_object_cb, g_strdup(path));
    gupnp_service_proxy_action_unref(action);
}

} // namespace

const char *upnp_class_for_mime_type(const char *mime_type)
{
    if (mime_type == nullptr)
        return nullptr;
    for (const auto &rule : CLASS_TABLE)
        if (g_pattern_match_simple(rule.pattern, mime_type))
            return rule.upnp_class;
    return nullptr;
}

char *guess_mime_type(const char *path)
{
    g_autofree char *content_type = g_content_type_guess(path, nullptr, 0, nullptr);
    return g_content_type_get_mime_type(content_type);
}

std::string xml_text(const char *text)
{
    constexpr char REPLACEMENT[] = "\xef\xbf\xbd"; // U+FFFD
    std::string out;
    const char *end = text + strlen(text);
    for (const char *at = text; at < end;) {
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out += REPLACEMENT;
            at++;
            continue;
        }
        const char *next = g_utf8_next_char(at);
        if (forbidden_in_xml(c))
            out += REPLACEMENT;
        else
            out.append(at, next);
        at = next;
    }
    return out;
}

char *item_document(const char *path, const char *title, const char *container_id,
                    const char *mime_type, const char *upnp_class)
{
    g_autoptr(GUPnPDIDLLiteWriter) writer = gupnp_didl_lite_writer_new(nullptr);
    g_autoptr(GUPnPDIDLLiteItem) item = gupnp_didl_lite_writer_add_item(writer);
    auto *object = GUPNP_DIDL_LITE_OBJECT(item);

    gupnp_didl_lite_object_set_parent_id(object, container_id);
    gupnp_didl_lite_object_set_id(object, "");
    gupnp_didl_lite_object_set_restricted(object, FALSE);

    g_autofree char *basename = g_path_get_basename(path);
    gupnp_didl_lite_object_set_title(object, xml_text(title != nullptr ? title : basename).c_str());

    g_autoptr(GUPnPDIDLLiteResource) resource = gupnp_didl_lite_object_add_resource(object);
    gupnp_didl_lite_resource_set_uri(resource, "");

    g_autoptr(GUPnPProtocolInfo) info = gupnp_protocol_info_new();
    gupnp_protocol_info_set_mime_type(info, mime_type);
    gupnp_protocol_info_set_protocol(info, "*");
    gupnp_didl_lite_resource_set_protocol_info(resource, info);

    gupnp_didl_lite_object_set_upnp_class(object, upnp_class);

    return gupnp_didl_lite_writer_get_string(writer);
}

char *import_uri_from_didl(const char *didl, GError **error)
{
    char *held = nullptr;
    g_autoptr(GUPnPDIDLLiteParser) parser = gupnp_didl_lite_parser_new();
    g_signal_connect_data(parser, "item-available", G_CALLBACK(item_available_cb), &held, nullptr,
                          static_cast<GConnectFlags>(0));
    gupnp_didl_lite_parser_parse_didl(parser, didl, error);
    return held;
}

void create_item(const char *path, const char *title, GUPnPServiceProxy *cds, const char *container_id)
{
    // A directory passes the start-up test, but its item would stay empty
    // on the server: nothing of it can be uploaded.
    if (!g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Given file path '%s' is not a regular file.",
              terminal_text(path).c_str());
        item_created(nullptr);
        return;
    }

    g_autofree char *didl = nullptr;
    {
        g_autofree char *mime_type = guess_mime_type(path);
        const char *upnp_class = upnp_class_for_mime_type(mime_type);
        if (upnp_class == nullptr) {
            g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to guess UPnP class for file '%s'",
                  terminal_text(path).c_str());
            item_created(nullptr);
            return;
        }
        didl = item_document(path, title, container_id, mime_type, upnp_class);
    }
    if (didl == nullptr) {
        item_created(nullptr);
        return;
    }
    send_create_object(path, cds, container_id, didl);
}
