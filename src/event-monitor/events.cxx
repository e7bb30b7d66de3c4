// Introspection of a service and the event lines of its evented variables.
#include "events.h"

#include "followed-services.h"
#include "output.h"
#include "service-introspection.h"
#include "subscription.h"
#include "text.h"

namespace {

void watch_evented_variable(GUPnPServiceProxy *proxy,
                            const GUPnPServiceStateVariableInfo *variable)
{
    if (!variable->send_events)
        return;
    g_log(nullptr, G_LOG_LEVEL_INFO, "Subscribing to %s (type: %s)",
          or_unknown(variable->name), g_type_name(variable->type));
    // The proxy is its own user data without a reference: its device's
    // record holds it, and its notifications go with it.
    gupnp_service_proxy_add_notify(proxy, variable->name, G_TYPE_STRING, notify_cb, proxy);
}

}  // namespace

void got_introspection_cb(GObject *source, GAsyncResult *result, gpointer)
{
    auto *info = GUPNP_SERVICE_INFO(source);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GUPnPServiceIntrospection) introspection =
        introspect_service_finish(info, result, &error);
    g_autofree char *service_id = gupnp_service_info_get_id(info);

    if (error) {
        g_log(nullptr, G_LOG_LEVEL_WARNING, "Failed to introspect service proxy %s: %s",
              or_unknown(service_id), error->message);
        return;
    }
    g_log(nullptr, G_LOG_LEVEL_INFO, "Got introspection for %s", or_unknown(service_id));

    auto *proxy = GUPNP_SERVICE_PROXY(source);
    // The list belongs to the introspection.
    for (const GList *l = gupnp_service_introspection_list_state_variables(introspection);
         l != nullptr; l = l->next)
        watch_evented_variable(
            proxy, static_cast<const GUPnPServiceStateVariableInfo *>(l->data));
    start_subscription(proxy);
}

void notify_cb(GUPnPServiceProxy *, const char *variable, GValue *value, gpointer user_data)
{
    auto *info = GUPNP_SERVICE_INFO(user_data);
    g_autoptr(GDateTime) now = g_date_time_new_now_local();
    g_autofree char *timestamp = now ? g_date_time_format_iso8601(now) : nullptr;
    g_autofree char *service_id = gupnp_service_info_get_id(info);
    const char *text = G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : nullptr;

    write_event({timestamp, gupnp_service_info_get_udn(info), service_device_name(info),
                 service_id, gupnp_service_info_get_service_type(info), variable, text,
                 gssdp_client_get_interface(GSSDP_CLIENT(gupnp_service_info_get_context(info)))});
}
