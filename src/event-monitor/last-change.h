// SPDX-License-Identifier: GPL-2.0-or-later
// LastChange opened up (--expand): an <Event> document of AVTransport or
// RenderingControl, each element inside an InstanceID one change.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Change {
    std::string variable;
    std::optional<std::string> value;  // its val, if it has one
    std::string instance_id;
    std::vector<std::pair<std::string, std::string>> attributes;  // but val, in order
};

// The changes of a LastChange value, in document order; nothing when the
// value is not an <Event> document of InstanceIDs.
std::optional<std::vector<Change>> parse_last_change(const std::string &value);
