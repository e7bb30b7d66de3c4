// Which services of a root device the monitor follows.
#include "followed-services.h"

#include "options.h"
#include "text.h"

namespace {

// The service proxy knows its device's UDN but not its name.
constexpr char device_name_key[] = "upnp-event-monitor-device-name";

GList *selected_services(GUPnPDeviceInfo *device, const char *device_name)
{
    GList *followed = nullptr;
    GList *services = gupnp_device_info_list_services(device);
    for (GList *l = services; l; l = l->next) {
        auto *info = GUPNP_SERVICE_INFO(l->data);
        g_autofree char *id = gupnp_service_info_get_id(info);
        const char *type = gupnp_service_info_get_service_type(info);
        if (!service_selected(id, type)) {
            g_log(nullptr, G_LOG_LEVEL_INFO, "Service %s (%s) not selected", or_unknown(id),
                  or_unknown(type));
            g_object_unref(info);
            continue;
        }
        g_object_set_data_full(G_OBJECT(info), device_name_key, g_strdup(device_name), g_free);
        followed = g_list_prepend(followed, info);  // takes the list's reference
    }
    g_list_free(services);
    return g_list_reverse(followed);
}

// A device named on the command line brings every device inside it along.
GList *walk_device(GUPnPDeviceInfo *device, bool parent_selected)
{
    g_autofree char *name = gupnp_device_info_get_friendly_name(device);
    const char *udn = gupnp_device_info_get_udn(device);
    bool selected = parent_selected || device_selected(udn);

    GList *followed = nullptr;
    if (selected)
        followed = selected_services(device, name);
    else
        g_log(nullptr, G_LOG_LEVEL_INFO, "Device %s (%s) not selected", or_unknown(name),
              or_unknown(udn));

    if (!follow_embedded_devices())
        return followed;
    GList *embedded = gupnp_device_info_list_devices(device);
    for (GList *l = embedded; l; l = l->next) {
        auto *inner = GUPNP_DEVICE_INFO(l->data);
        g_autofree char *inner_name = gupnp_device_info_get_friendly_name(inner);
        g_log(nullptr, G_LOG_LEVEL_INFO, "New embedded device %s, type %s",
              or_unknown(inner_name), or_unknown(gupnp_device_info_get_device_type(inner)));
        followed = g_list_concat(followed, walk_device(inner, selected));
    }
    g_list_free_full(embedded, g_object_unref);
    return followed;
}

}  // namespace

GList *list_followed_services(GUPnPDeviceInfo *root)
{
    return walk_device(root, false);
}

const char *service_device_name(GUPnPServiceInfo *service)
{
    return static_cast<const char *>(g_object_get_data(G_OBJECT(service), device_name_key));
}
