// SPDX-License-Identifier: GPL-2.0-or-later
// The event lines on standard output: "|" separated, or JSON Lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One change of a state variable; any field may be missing (nullptr).
struct Event {
    const char *time;
    const char *udn;
    const char *device;
    const char *service_id;
    const char *service_type;
    const char *variable;
    const char *value;
    const char *interface = nullptr;    // network interface of the receiving context
    const char *instance_id = nullptr;  // --expand: the InstanceID's val
    const std::vector<std::pair<std::string, std::string>> *attributes = nullptr;  // --expand: other attributes but val, document order
};

// Queues the event as one line, in the format the command line chose.
void write_event(const Event &event);
