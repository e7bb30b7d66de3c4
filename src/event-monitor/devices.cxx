// Network contexts, root devices and their services.
#include "devices.h"

#include "event-server.h"
#include "events.h"
#include "followed-services.h"
#include "options.h"
#include "subscription.h"
#include "text.h"

namespace {

template <typename Instance, typename Handler>
void connect(Instance *instance, const char *signal, Handler handler)
{
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), nullptr, nullptr,
                          GConnectFlags(0));
}

const char *host_ip(GUPnPContext *context)
{
    return or_unknown(gssdp_client_get_host_ip(GSSDP_CLIENT(context)));
}

bool context_followed(GUPnPContext *context)
{
    return interface_selected(gssdp_client_get_interface(GSSDP_CLIENT(context)));
}

// A device proxy holds the service proxies of its own appearance, and they go
// with it: a device that leaves and comes back (GSSDP devices send a byebye
// of their own soon after they start) would otherwise be subscribed twice,
// and print every change twice, once for each appearance.
constexpr char services_key[] = "upnp-event-monitor-services";

void release_service(gpointer service)
{
    end_subscription(GUPNP_SERVICE_PROXY(service));
    g_object_unref(service);
}

void release_services(gpointer services)
{
    g_list_free_full(static_cast<GList *>(services), release_service);
}

}  // namespace

void context_available_cb(GUPnPContextManager *manager, GUPnPContext *context, gpointer)
{
    if (!context_followed(context))
        return;
    g_log(nullptr, G_LOG_LEVEL_INFO, "New context: %s", host_ip(context));
    serve_events(context);

    g_autoptr(GUPnPControlPoint) control_point =
        gupnp_control_point_new(context, "upnp:rootdevice");
    connect(control_point, "device-proxy-available", device_available_cb);
    connect(control_point, "device-proxy-unavailable", device_unavailable_cb);
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(control_point), TRUE);
    // From here on the manager is the control point's only owner.
    gupnp_context_manager_manage_control_point(manager, control_point);
}

void context_unavailable_cb(GUPnPContextManager *, GUPnPContext *context, gpointer)
{
    if (!context_followed(context))
        return;
    g_log(nullptr, G_LOG_LEVEL_INFO, "Context gone: %s", host_ip(context));
}

void device_available_cb(GUPnPControlPoint *, GUPnPDeviceProxy *device, gpointer)
{
    auto *info = GUPNP_DEVICE_INFO(device);
    g_autofree char *name = gupnp_device_info_get_friendly_name(info);
    g_log(nullptr, G_LOG_LEVEL_INFO, "New device %s, type %s at %s", or_unknown(name),
          or_unknown(gupnp_device_info_get_device_type(info)),
          or_unknown(gupnp_device_info_get_location(info)));

    // The list's references are the ones that keep the service proxies.
    GList *services = list_followed_services(info);
    g_list_foreach(services, subscribe_service, nullptr);
    g_object_set_data_full(G_OBJECT(device), services_key, services, release_services);

    // Held until the control point reports the device gone.
    g_object_ref(device);
}

void device_unavailable_cb(GUPnPControlPoint *, GUPnPDeviceProxy *device, gpointer)
{
    g_autofree char *name = gupnp_device_info_get_friendly_name(GUPNP_DEVICE_INFO(device));
    g_log(nullptr, G_LOG_LEVEL_INFO, "Lost service proxy %s", or_unknown(name));
    g_object_set_data(G_OBJECT(device), services_key, nullptr);
    g_object_unref(device);
}

void subscribe_service(gpointer service, gpointer)
{
    auto *proxy = GUPNP_SERVICE_PROXY(service);
    g_autofree char *service_id = gupnp_service_info_get_id(GUPNP_SERVICE_INFO(proxy));
    g_log(nullptr, G_LOG_LEVEL_INFO, "Found new service proxy %s", or_unknown(service_id));

    // Subscribed once the introspection has registered the notifications:
    // the first event message carries every initial value.
    track_subscription(proxy, service_device_name(GUPNP_SERVICE_INFO(proxy)));
    gupnp_service_info_introspect_async(GUPNP_SERVICE_INFO(proxy), nullptr,
                                        got_introspection_cb, nullptr);
}
