#include "container-search.h"

#include "terminal-text.h"
#include "upload-state.h"

#include <libgupnp-av/gupnp-av.h>

#include <utility>

namespace {

void container_available_cb(GUPnPDIDLLiteParser *, GUPnPDIDLLiteContainer *container, gpointer user_data)
{
    auto *chosen = static_cast<char **>(user_data);
    auto *object = GUPNP_DIDL_LITE_OBJECT(container);

    if (gupnp_didl_lite_object_get_restricted(object))
        return;
    // Without an id nothing could be created in it.
    const char *id = gupnp_didl_lite_object_get_id(object);
    if (id == nullptr)
        return;

    g_free(std::exchange(*chosen, g_strdup(id)));
    const char *title = gupnp_didl_lite_object_get_title(object);
    g_print("Automatically choosing '%s' (%s) as destination.\n", terminal_text(title != nullptr ? title : "").c_str(),
            terminal_text(id).c_str());
}

void browse_cb(GObject *source, GAsyncResult *result, gpointer)
{
    auto *proxy = GUPNP_SERVICE_PROXY(source);
    g_autoptr(GError) error = nullptr;
    g_autofree char *didl = nullptr;

    GUPnPServiceProxyAction *action = gupnp_service_proxy_call_action_finish(proxy, result, &error);
    if (action != nullptr && error == nullptr)
        gupnp_service_proxy_action_get_result(action, &error, "Result", G_TYPE_STRING, &didl, nullptr);
    if (error != nullptr) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to browse root container: %s",
              terminal_text(error->message).c_str());
        application_exit();
        return;
    }
    if (didl == nullptr) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to browse root container: %s",
              "the MediaServer sent no Result");
        application_exit();
        return;
    }

    g_autoptr(GError) parse_error = nullptr;
    g_autofree char *chosen = chosen_container_from_didl(didl, &parse_error);
    if (parse_error != nullptr)
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to parse result DIDL from MediaServer: %s",
              terminal_text(parse_error->message).c_str());

    if (chosen != nullptr) {
        container_found(chosen);
    } else {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "Failed to find a suitable container for upload.");
        application_exit();
    }
}

} // namespace

char *chosen_container_from_didl(const char *didl, GError **error)
{
    char *chosen = nullptr;
    g_autoptr(GUPnPDIDLLiteParser) parser = gupnp_didl_lite_parser_new();
    g_signal_connect_data(parser, "container-available", G_CALLBACK(container_available_cb), &chosen, nullptr,
                          static_cast<GConnectFlags>(0));
    gupnp_didl_lite_parser_parse_didl(parser, didl, error);
    return chosen;
}

void search_container(GUPnPServiceProxy *cds)
{
    GUPnPServiceProxyAction *action = gupnp_service_proxy_action_new("Browse",
        "ObjectID", G_TYPE_STRING, "0",
        "BrowseFlag", G_TYPE_STRING, "BrowseDirectChildren",
        "Filter", G_TYPE_STRING, "*",
        "StartingIndex", G_TYPE_UINT, 0u,
        "RequestedCount", G_TYPE_UINT, 0u,
        "SortCriteria", G_TYPE_STRING, "",
        nullptr);
    gupnp_service_proxy_call_action_async(cds, action, nullptr, browse_cb, nullptr);
    gupnp_service_proxy_action_unref(action);
}
