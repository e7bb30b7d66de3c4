#include "discovery.h"

#include "terminal-text.h"
#include "upload-state.h"

namespace {

constexpr char CDS_SERVICE_TYPE[] = "urn:schemas-upnp-org:service:ContentDirectory";

GUPnPControlPoint *control_point;
GUPnPServiceProxy *target_cds;
guint search_timeout_id;
// GSSDP matches the search target as a prefix: "uuid:abc" also finds
// "uuid:abcd". Only the device with exactly this UDN is the target.
char *wanted_udn;

void device_proxy_unavailable_cb(GUPnPControlPoint *, GUPnPDeviceProxy *proxy, gpointer)
{
    // Only the target's leaving ends the run, as only the target is taken.
    const char *udn = gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy));
    if (g_strcmp0(udn, wanted_udn) == 0)
        target_lost(udn);
}

void device_proxy_available_cb(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy, gpointer)
{
    if (g_strcmp0(gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy)), wanted_udn) != 0)
        return;

    // Later announcements never get here (the handler is disconnected below),
    // so this does not overwrite a proxy in use.
    target_cds = GUPNP_SERVICE_PROXY(
        gupnp_device_info_get_service(GUPNP_DEVICE_INFO(proxy), CDS_SERVICE_TYPE));

    if (target_cds == nullptr) {
        g_log(nullptr, G_LOG_LEVEL_CRITICAL,
              "MediaServer '%s' doesn't provide ContentDirectoryservice",
              terminal_text(gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy))).c_str());
        application_exit();
        return;
    }

    if (search_timeout_id != 0)
        g_source_remove(search_timeout_id);

    g_signal_handlers_disconnect_matched(cp,
                                         static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA),
                                         0, 0, nullptr,
                                         reinterpret_cast<gpointer>(device_proxy_available_cb), nullptr);
    g_signal_connect_data(cp, "device-proxy-unavailable", G_CALLBACK(device_proxy_unavailable_cb),
                          nullptr, nullptr, static_cast<GConnectFlags>(0));

    target_cds_found(target_cds);
}

} // namespace

gboolean init_control_point(GUPnPContext *context, const char *udn, gint timeout)
{
    // The UDN itself is the search target: only that device answers.
    wanted_udn = g_strdup(udn);
    control_point = gupnp_control_point_new(context, udn);
    g_signal_connect_data(control_point, "device-proxy-available", G_CALLBACK(device_proxy_available_cb),
                          nullptr, nullptr, static_cast<GConnectFlags>(0));
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(control_point), TRUE);

    if (timeout != 0)
        search_timeout_id = g_timeout_add_seconds(static_cast<guint>(timeout), application_exit, nullptr);

    return TRUE;
}

void deinit_control_point()
{
    g_clear_object(&target_cds);
    g_clear_object(&control_point);
    g_clear_pointer(&wanted_udn, g_free);
}
