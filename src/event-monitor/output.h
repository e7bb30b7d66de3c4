// SPDX-License-Identifier: GPL-2.0-or-later
// The event lines: "|" separated, or JSON Lines.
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
    const char *address = nullptr;      // the IP address the event message came from
    const char *instance_id = nullptr;  // --expand: the InstanceID's val
    const std::vector<std::pair<std::string, std::string>> *attributes =
        nullptr;  // --expand: other attributes but val, document order
};

// How the lines are written: JSON Lines or "|" separated, and whether
// control characters are escaped for a terminal.
struct LineFormat {
    bool json = false;
    bool terminal = false;
};

// The variable as the line names it: with --expand NAME[InstanceID=N,...].
std::string printed_variable(const Event &event);

// The event as one line, with its line feed.
std::string format_event_line(const Event &event, const LineFormat &format);
