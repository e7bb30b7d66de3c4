// SPDX-License-Identifier: GPL-2.0-or-later
// Introspection of a service and the event lines of its event messages.
#include "events.h"

#include <glib/gi18n.h>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "event-server.h"
#include "followed-services.h"
#include "last-change.h"
#include "options.h"
#include "output.h"
#include "service-introspection.h"
#include "subscription.h"
#include "text.h"

namespace {

// What the event lines of one service need beside each message.
struct ServiceEvents {
    GUPnPServiceProxy *proxy;  // not held: the handler goes with the proxy
    std::set<std::string> declared;
    std::set<std::string> noted;  // undeclared variables already named
    bool last_change_warned = false;
};

void log_evented_variable(const GUPnPServiceStateVariableInfo *variable)
{
    if (variable->send_events)
        g_log(nullptr, G_LOG_LEVEL_INFO, _("Subscribing to %s (type: %s)"),
              or_unknown(variable->name), g_type_name(variable->type));
}

void note_undeclared(ServiceEvents &service, const std::string &variable,
                     const char *service_id)
{
    if (service.declared.contains(variable) || !service.noted.insert(variable).second)
        return;
    g_log(nullptr, G_LOG_LEVEL_INFO, _("Variable %s of %s is not in its service description"),
          variable.c_str(), or_unknown(service_id));
}

// With --expand: one line per change inside the document, or the whole
// value with one warning per service when it is no such document.
void write_last_change(ServiceEvents &service, Event event, const std::string &value)
{
    auto changes = parse_last_change(value);
    if (!changes) {
        if (!std::exchange(service.last_change_warned, true))
            g_log(nullptr, G_LOG_LEVEL_WARNING,
                  _("LastChange of %s (%s) is not an <Event> document: printed whole"),
                  or_unknown(event.service_id), or_unknown(event.udn));
        write_event(event);
        return;
    }
    for (const Change &change : *changes) {
        event.variable = change.variable.c_str();
        event.value = change.value ? change.value->c_str() : nullptr;
        event.instance_id = change.instance_id.c_str();
        event.attributes = &change.attributes;
        write_event(event);
    }
}

// Taken once: GLib 2.74 reads the zone anew for every time stamp when TZ is
// not set (a readlink, a stat and the zone file), a good part of the cost of
// an event message.
GTimeZone *local_zone()
{
    static GTimeZone *zone = g_time_zone_new_local();
    return zone;
}

void write_message(ServiceEvents &service, const Properties &properties)
{
    auto *info = GUPNP_SERVICE_INFO(service.proxy);
    g_autoptr(GDateTime) now = g_date_time_new_now(local_zone());
    g_autofree char *time = now ? g_date_time_format_iso8601(now) : nullptr;
    g_autofree char *service_id = gupnp_service_info_get_id(info);
    Event event{time, gupnp_service_info_get_udn(info), service_device_name(info), service_id,
                gupnp_service_info_get_service_type(info), nullptr, nullptr,
                gssdp_client_get_interface(GSSDP_CLIENT(gupnp_service_info_get_context(info)))};
    for (const auto &[variable, value] : properties) {
        note_undeclared(service, variable, service_id);
        event.variable = variable.c_str();
        event.value = value.c_str();
        if (variable == "LastChange" && expand_last_change())
            write_last_change(service, event, value);
        else
            write_event(event);
    }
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
        g_log(nullptr, G_LOG_LEVEL_WARNING, _("Failed to introspect service proxy %s: %s"),
              or_unknown(service_id), error->message);
        return;
    }
    g_log(nullptr, G_LOG_LEVEL_INFO, _("Got introspection for %s"), or_unknown(service_id));

    auto *proxy = GUPNP_SERVICE_PROXY(source);
    auto service = std::make_shared<ServiceEvents>(proxy);
    // The list belongs to the introspection.
    for (const GList *l = gupnp_service_introspection_list_state_variables(introspection);
         l != nullptr; l = l->next) {
        auto *variable = static_cast<const GUPnPServiceStateVariableInfo *>(l->data);
        log_evented_variable(variable);
        if (variable->name)
            service->declared.insert(variable->name);
    }
    take_events(proxy, [service](const Properties &properties) {
        write_message(*service, properties);
    });
    start_subscription(proxy);
}
