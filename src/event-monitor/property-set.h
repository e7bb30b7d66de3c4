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

// What a body that was read as a property set had wrong with it.
struct PropertySetFaults {
    // Raw NUL bytes, which XML does not allow: left out of the values.
    bool nul_bytes = false;
    // Not well-formed XML otherwise (such as a bare "<" or "&" in a
    // value): its variables as far as the parser could read them.
    bool not_well_formed = false;
};

// Every variable of the property set, in document order, declared or not,
// and what the body had wrong with it. False when the body is not a
// property set.
bool parse_property_set(std::string_view body, Properties *properties, PropertySetFaults *faults);
