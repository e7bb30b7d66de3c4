// SPDX-License-Identifier: GPL-2.0-or-later
// Which services of a root device the monitor follows.
#include "followed-services.h"

#include <glib/gi18n.h>

#include "text.h"

namespace {

using Services = std::vector<std::unique_ptr<FollowedService>>;

// The service proxy knows its device's UDN but not its name: the record does.
// What a walk of a device tree needs besides the tree.
struct Walk {
    Services &followed;
    const Options &options;
    WantedWatch &watch;
};

void add_selected_services(Walk &walk, GUPnPDeviceInfo *device, const char *device_name)
{
    GList *services = gupnp_device_info_list_services(device);
    for (GList *l = services; l != nullptr; l = l->next) {
        auto *info = GUPNP_SERVICE_INFO(l->data);
        g_autofree char *id = gupnp_service_info_get_id(info);
        const char *type = gupnp_service_info_get_service_type(info);
        if (!walk.options.service_selected(id, type)) {
            g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Service %s (%s) not selected"), or_unknown(id),
                  or_unknown(type));
            g_object_unref(info);
            continue;
        }
        walk.watch.service_followed(id, type, gupnp_device_info_get_udn(device));
        auto service = std::make_unique<FollowedService>();
        service->proxy.reset(GUPNP_SERVICE_PROXY(info));  // takes the list's reference
        if (device_name != nullptr)
            service->device_name = device_name;
        walk.followed.push_back(std::move(service));
    }
    g_list_free(services);
}

// A device named on the command line brings every device inside it along.
void walk_device(Walk &walk, GUPnPDeviceInfo *device, bool parent_selected)
{
    g_autofree char *name = gupnp_device_info_get_friendly_name(device);
    const char *udn = gupnp_device_info_get_udn(device);
    bool own = walk.options.device_selected(udn);
    bool selected = parent_selected || own;
    if (own)
        walk.watch.device_followed(udn);

    if (selected)
        add_selected_services(walk, device, name);
    else
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Device %s (%s) not selected"), or_unknown(name),
              or_unknown(udn));

    if (!walk.options.embedded)
        return;
    GList *embedded = gupnp_device_info_list_devices(device);
    for (GList *l = embedded; l != nullptr; l = l->next) {
        auto *inner = GUPNP_DEVICE_INFO(l->data);
        g_autofree char *inner_name = gupnp_device_info_get_friendly_name(inner);
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("New embedded device %s, type %s"),
              or_unknown(inner_name), or_unknown(gupnp_device_info_get_device_type(inner)));
        walk_device(walk, inner, selected);
    }
    g_list_free_full(embedded, g_object_unref);
}

}  // namespace

std::vector<std::unique_ptr<FollowedService>>
list_followed_services(GUPnPDeviceInfo *root, const Options &options, WantedWatch &watch)
{
    Services followed;
    Walk walk{followed, options, watch};
    walk_device(walk, root, false);
    return followed;
}
