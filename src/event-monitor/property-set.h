// SPDX-License-Identifier: GPL-2.0-or-later
// The body of an event message: a property set of variables and values.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glib.h>

// The variables of one event message, name and value, in document order.
using Properties = std::vector<std::pair<std::string, std::string>>;

// Every variable of the property set, in document order, declared or not.
// False when the body is not a property set.
bool parse_property_set(std::string_view body, Properties *properties);
