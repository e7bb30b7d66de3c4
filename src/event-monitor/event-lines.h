// SPDX-License-Identifier: GPL-2.0-or-later
// The event lines of one introspected service: each variable of an event
// message one line (with --expand, each change inside LastChange), queued
// for standard output.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <libgupnp/gupnp.h>

#include "output.h"
#include "property-set.h"

struct Event;

class EventLines {
public:
    // For the service of this proxy (not held: the lines go with its
    // record), whose description declares these variables.
    EventLines(GUPnPServiceProxy *proxy, std::optional<std::string> device_name,
               GUPnPServiceIntrospection *introspection, LineFormat format, bool expand);

    // Queues the lines of one event message.
    void print(const Properties &properties);

private:
    void note_undeclared(const std::string &variable, const char *service_id);
    void print_last_change(Event event, const std::string &value);
    void print_line(const Event &event) const;

    GUPnPServiceProxy *proxy_;
    std::optional<std::string> device_name_;
    LineFormat format_;
    bool expand_;
    std::set<std::string> declared_;
    std::set<std::string> noted_;  // undeclared variables already named
    bool last_change_warned_ = false;
};
