// SPDX-License-Identifier: GPL-2.0-or-later
// Where the printer hands each event besides standard output (the MQTT
// publisher), and what it hears of devices coming and going.
#pragma once

#include <string_view>

#include "output.h"

class EventSink {
public:
    virtual ~EventSink() = default;
    // Each event as it is printed: the event and its line (with its "\n";
    // on a terminal escaped as the terminal gets it).
    virtual void take(const Event &event, std::string_view line) = 0;
    // A root device is followed on a network, or has left one.
    virtual void device_followed(const char *udn) = 0;
    virtual void device_left(const char *udn) = 0;
};
