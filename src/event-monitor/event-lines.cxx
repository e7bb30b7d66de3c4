// SPDX-License-Identifier: GPL-2.0-or-later
// The event lines of one introspected service.
#include "event-lines.h"

#include <glib/gi18n.h>

#include "service-name.h"
#include "text.h"

namespace {

void log_evented_variable(const GUPnPServiceStateVariableInfo *variable)
{
    if (variable->send_events)
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Subscribing to %s (type: %s)"),
              or_unknown(variable->name), g_type_name(variable->type));
}

// Takes over a string the caller must free: the copy goes into the optional and the original is
// freed on return. Null becomes no value, while an empty string stays a value.
std::optional<std::string> taken(char *text)
{
    g_autofree char *owned = text;
    return owned != nullptr ? std::optional<std::string>(owned) : std::nullopt;
}

// The pointer is borrowed from the optional, so it holds only while that optional lives unchanged;
// never pass a temporary whose result is kept.
const char *or_null(const std::optional<std::string> &text)
{
    return text ? text->c_str() : nullptr;
}

}  // namespace

// Takes its own reference on the proxy, but reads the introspection only here, copying the names,
// so nothing of it is needed afterwards.
EventLines::EventLines(GUPnPServiceProxy *proxy, std::optional<std::string> device_name,
                       GUPnPServiceIntrospection *introspection, LineFormat format, bool expand)
    : proxy_(GUPNP_SERVICE_PROXY(g_object_ref(proxy))), device_name_(std::move(device_name)),
      service_id_(taken(gupnp_service_info_get_id(GUPNP_SERVICE_INFO(proxy)))), format_(format),
      expand_(expand)
{
    // The list belongs to the introspection.
    for (const GList *l = gupnp_service_introspection_list_state_variables(introspection);
         l != nullptr; l = l->next) {
        auto *variable = static_cast<const GUPnPServiceStateVariableInfo *>(l->data);
        log_evented_variable(variable);
        // A std::string cannot be made from null, so a nameless variable is left out.
        if (variable->name != nullptr)
            declared_.insert(variable->name);
    }
}

// shared_from_this() needs this object to be owned by a shared_ptr already. Each message then
// shares that ownership, so the service outlives messages still waiting to be printed.
std::unique_ptr<MessageLines> EventLines::lines_of(Properties properties, PropertySetFaults faults,
                                                   std::optional<std::string> time,
                                                   std::string address)
{
    warn_of(faults);
    return std::make_unique<MessageLines>(shared_from_this(), std::move(properties),
                                          std::move(time), std::move(address));
}

void EventLines::note_undeclared(const std::string &variable)
{
    // The insert both tests and records: a name undeclared in three messages is noted at the
    // first, and the other two return here.
    if (declared_.contains(variable) || !noted_.insert(variable).second)
        return;
    g_log(G_LOG_DOMAIN, G_LOG_LEVEL_INFO, _("Variable %s of %s is not in its service description"),
          variable.c_str(), or_unknown(or_null(service_id_)));
}

void EventLines::warn_not_last_change()
{
    if (!std::exchange(last_change_warned_, true))
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
              _("LastChange of %s (%s) is not an <Event> document: printed whole"),
              or_unknown(or_null(service_id_)),
              or_unknown(gupnp_service_info_get_udn(GUPNP_SERVICE_INFO(proxy_.get()))));
}

// Each fault has a flag of its own, so a service warned of for NUL bytes is still warned of once
// for bad XML.
void EventLines::warn_of(PropertySetFaults faults)
{
    if (faults.nul_bytes && !std::exchange(faults_warned_.nul_bytes, true))
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
              _("An event message of %s holds NUL bytes: they are left out of its values"),
              service_name(GUPNP_SERVICE_INFO(proxy_.get()), device_name_).c_str());
    if (faults.not_well_formed && !std::exchange(faults_warned_.not_well_formed, true))
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING,
              _("An event message of %s is not well-formed XML: its values are printed as "
                "far as they could be read"),
              service_name(GUPNP_SERVICE_INFO(proxy_.get()), device_name_).c_str());
}

MessageLines::MessageLines(std::shared_ptr<EventLines> service, Properties properties,
                           std::optional<std::string> time, std::string address)
    : service_(std::move(service)), properties_(std::move(properties)), time_(std::move(time)),
      address_(std::move(address))
{
}

// The strings are borrowed from the service, its proxy and this object, not copied. Variable and
// value stay null until next_event() fills them in.
Event MessageLines::header() const
{
    auto *info = GUPNP_SERVICE_INFO(service_->proxy_.get());
    return Event{or_null(time_),
                 gupnp_service_info_get_udn(info),
                 or_null(service_->device_name_),
                 or_null(service_->service_id_),
                 gupnp_service_info_get_service_type(info),
                 nullptr,
                 nullptr,
                 gssdp_client_get_interface(GSSDP_CLIENT(gupnp_service_info_get_context(info))),
                 address_.empty() ? nullptr : address_.c_str()};
}

// The event of the next line: the next change of the LastChange being
// read, or else the next property, which with --expand may open one.
bool MessageLines::next_event(Event &event)
{
    if (last_change_) {
        if (std::optional<Change> change = last_change_->next()) {
            // Kept in a member because the event points into it; the next change overwrites what
            // the previous event pointed to.
            change_ = std::move(*change);
            event.variable = change_.variable.c_str();
            event.value = change_.value ? change_.value->c_str() : nullptr;
            event.instance_id = change_.instance_id.c_str();
            event.attributes = &change_.attributes;
            return true;
        }
        last_change_.reset();
    }
    while (next_property_ < properties_.size()) {
        // The index moves on before the property is looked at, so the nested call below starts at
        // the one after it.
        const auto &[variable, value] = properties_[next_property_++];
        service_->note_undeclared(variable);
        if (variable == "LastChange" && service_->expand_) {
            if (is_last_change_document(value)) {
                last_change_.emplace(value);
                // A LastChange without changes yields no line: the nested call finds the reader
                // empty and goes on to the next property. One with two changes, followed by a
                // plain property, gives three lines.
                return next_event(event);
            }
            // The ContentDirectory's has no instances to open: whole is right.
            if (!is_content_directory_last_change(value))
                service_->warn_not_last_change();
        }
        event.variable = variable.c_str();
        event.value = value.c_str();
        return true;
    }
    return false;
}

std::optional<std::string> MessageLines::next()
{
    // Starting from a fresh header keeps the instance and attributes of an earlier change off a
    // plain property's line.
    event_ = header();
    if (!next_event(event_))
        return std::nullopt;
    return format_event_line(event_, service_->format_);
}

guint64 MessageLines::skip_rest()
{
    guint64 skipped = 0;
    // Walks the same path as next() without formatting, so the count matches the lines it would
    // have made, and notes and warnings still come out. With two changes and one property left it
    // returns 3; a second call returns 0.
    for (Event event = header(); next_event(event); event = header())
        skipped++;
    return skipped;
}
