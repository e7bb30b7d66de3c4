// SPDX-License-Identifier: GPL-2.0-or-later
// The event lines of one introspected service: each variable of an event
// message one line (with --expand, each change inside LastChange).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <libgupnp/gupnp.h>

#include "last-change.h"
#include "output.h"
#include "owned.h"
#include "property-set.h"

class MessageLines;

// What every line of a service shares, and what it has said of the
// service's messages so far.
class EventLines : public std::enable_shared_from_this<EventLines> {
public:
    // For the service of this proxy, whose description declares these
    // variables.
    EventLines(GUPnPServiceProxy *proxy, std::optional<std::string> device_name,
               GUPnPServiceIntrospection *introspection, LineFormat format, bool expand);

    // The lines of one event message that came from address, stamped with
    // time (none when it could not be told); what its body had wrong is
    // said once per service.
    std::unique_ptr<MessageLines> lines_of(Properties properties, PropertySetFaults faults,
                                           std::optional<std::string> time, std::string address);

private:
    friend class MessageLines;

    void note_undeclared(const std::string &variable);
    void warn_not_last_change();
    void warn_of(PropertySetFaults faults);

    Owned<GUPnPServiceProxy> proxy_;
    std::optional<std::string> device_name_;
    std::optional<std::string> service_id_;
    LineFormat format_;
    bool expand_;
    std::set<std::string> declared_;
    std::set<std::string> noted_;  // undeclared variables already named
    bool last_change_warned_ = false;
    PropertySetFaults faults_warned_;
};

// The lines of one event message, made one at a time: a message may hold
// hundreds of thousands.
class MessageLines {
public:
    MessageLines(std::shared_ptr<EventLines> service, Properties properties,
                 std::optional<std::string> time, std::string address);

    // The next line, with its line feed; nothing after the last.
    std::optional<std::string> next();

    // The event of the line next() made last, valid until the next call.
    const Event &event() const { return event_; }

    // Passes over the lines left, and tells how many they were.
    guint64 skip_rest();

    // Whose lines they are.
    const EventLines *service() const { return service_.get(); }

private:
    Event header() const;
    bool next_event(Event &event);

    std::shared_ptr<EventLines> service_;
    Properties properties_;
    size_t next_property_ = 0;
    std::optional<std::string> time_;
    std::string address_;  // of the device that sent it
    // With --expand, the changes of the LastChange being read, and the one
    // the last line came from.
    std::optional<LastChangeReader> last_change_;
    Change change_;
    Event event_{};
};
