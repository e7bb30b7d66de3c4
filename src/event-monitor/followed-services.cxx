// SPDX-License-Identifier: GPL-2.0-or-later
// Which services of a root device the monitor follows.
#include "followed-services.h"

#include <glib/gi18n.h>

#include "text.h"

namespace {

using Services = std::vector<std::unique_ptr<FollowedService>>;

// The service proxy knows its device's UDN but not its name: the record does.
void add_selected_services(Services &followed, GUPnPDeviceInfo *device, const char *device_name,
                           const Options &options)
{
    GList *services = gupnp_device_info_list_services(device);
    for (GList *l = services; l; l = l->next) {
        auto *info = GUPNP_SERVICE_INFO(l->data);
        g_autofree char *id = gupnp_service_info_get_id(info);
        const char *type = gupnp_service_info_get_service_type(info);
        if (!options.service_selected(id, type)) {
            g_log(nullptr, G_LOG_LEVEL_INFO, _("Service %s (%s) not selected"), or_unknown(id),
                  or_unknown(type));
            g_object_unref(info);
            continue;
        }
        auto service = std::make_unique<FollowedService>();
        service->proxy.reset(GUPNP_SERVICE_PROXY(info));  // takes the list's reference
        if (device_name)
            service->device_name = device_name;
        followed.push_back(std::move(service));
    }
    g_list_free(services);
}

// A device named on the command line brings every device inside it along.
void walk_device(Services &followed, GUPnPDeviceInfo *device, bool parent_selected,
                 const Options &options)
{
    g_autofree char *name = gupnp_device_info_get_friendly_name(device);
    const char *udn = gupnp_device_info_get_udn(device);
    bool selected = parent_selected || options.device_selected(udn);

    if (selected)
        add_selected_services(followed, device, name, options);
    else
        g_log(nullptr, G_LOG_LEVEL_INFO, _("Device %s (%s) not selected"), or_unknown(name),
              or_unknown(udn));

    if (!options.embedded)
        return;
    GList *embedded = gupnp_device_info_list_devices(device);
    for (GList *l = embedded; l; l = l->next) {
        auto *inner = GUPNP_DEVICE_INFO(l->data);
        g_autofree char *inner_name = gupnp_device_info_get_friendly_name(inner);
        g_log(nullptr, G_LOG_LEVEL_INFO, _("New embedded device %s, type %s"),
              or_unknown(inner_name), or_unknown(gupnp_device_info_get_device_type(inner)));
        walk_device(followed, inner, selected, options);
    }
    g_list_free_full(embedded, g_object_unref);
}

}  // namespace

std::vector<std::unique_ptr<FollowedService>> list_followed_services(GUPnPDeviceInfo *root,
                                                                    const Options &options)
{
    Services followed;
    walk_device(followed, root, false, options);
    return followed;
}
