// SPDX-License-Identifier: GPL-2.0-or-later
// The event lines of one introspected service.
#include "event-lines.h"

#include <glib/gi18n.h>

#include "last-change.h"
#include "output-queue.h"
#include "text.h"

namespace {

void log_evented_variable(const GUPnPServiceStateVariableInfo *variable)
{
    if (variable->send_events)
        g_log(nullptr, G_LOG_LEVEL_INFO, _("Subscribing to %s (type: %s)"),
              or_unknown(variable->name), g_type_name(variable->type));
}

// Taken once: GLib 2.74 reads the zone anew for every time stamp when TZ is
// not set (a readlink, a stat and the zone file), a good part of the cost of
// an event message. Never changed after.
GTimeZone *local_zone()
{
    static GTimeZone *zone = g_time_zone_new_local();
    return zone;
}

}  // namespace

EventLines::EventLines(GUPnPServiceProxy *proxy, std::optional<std::string> device_name,
                       GUPnPServiceIntrospection *introspection, LineFormat format, bool expand)
    : proxy_(proxy), device_name_(std::move(device_name)), format_(format), expand_(expand)
{
    // The list belongs to the introspection.
    for (const GList *l = gupnp_service_introspection_list_state_variables(introspection);
         l != nullptr; l = l->next) {
        auto *variable = static_cast<const GUPnPServiceStateVariableInfo *>(l->data);
        log_evented_variable(variable);
        if (variable->name)
            declared_.insert(variable->name);
    }
}

void EventLines::note_undeclared(const std::string &variable, const char *service_id)
{
    if (declared_.contains(variable) || !noted_.insert(variable).second)
        return;
    g_log(nullptr, G_LOG_LEVEL_INFO, _("Variable %s of %s is not in its service description"),
          variable.c_str(), or_unknown(service_id));
}

void EventLines::print_line(const Event &event) const
{
    queue_output(format_event_line(event, format_));
}

// With --expand: one line per change inside the document, or the whole
// value with one warning per service when it is no such document.
void EventLines::print_last_change(Event event, const std::string &value)
{
    auto changes = parse_last_change(value);
    if (!changes) {
        if (!std::exchange(last_change_warned_, true))
            g_log(nullptr, G_LOG_LEVEL_WARNING,
                  _("LastChange of %s (%s) is not an <Event> document: printed whole"),
                  or_unknown(event.service_id), or_unknown(event.udn));
        print_line(event);
        return;
    }
    for (const Change &change : *changes) {
        event.variable = change.variable.c_str();
        event.value = change.value ? change.value->c_str() : nullptr;
        event.instance_id = change.instance_id.c_str();
        event.attributes = &change.attributes;
        print_line(event);
    }
}

void EventLines::print(const Properties &properties)
{
    auto *info = GUPNP_SERVICE_INFO(proxy_);
    g_autoptr(GDateTime) now = g_date_time_new_now(local_zone());
    g_autofree char *time = now ? g_date_time_format_iso8601(now) : nullptr;
    g_autofree char *service_id = gupnp_service_info_get_id(info);
    Event event{time,
                gupnp_service_info_get_udn(info),
                device_name_ ? device_name_->c_str() : nullptr,
                service_id,
                gupnp_service_info_get_service_type(info),
                nullptr,
                nullptr,
                gssdp_client_get_interface(GSSDP_CLIENT(gupnp_service_info_get_context(info)))};
    for (const auto &[variable, value] : properties) {
        note_undeclared(variable, service_id);
        event.variable = variable.c_str();
        event.value = value.c_str();
        if (variable == "LastChange" && expand_)
            print_last_change(event, value);
        else
            print_line(event);
    }
}
