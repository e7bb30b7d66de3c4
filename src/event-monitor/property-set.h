// SPDX-License-Identifier: GPL-2.0-or-later
// The body of an event message: a property set of variables and values.
#pragma once

#include <glib.h>

#include "event-server.h"

// Every variable of the property set, in document order, declared or not.
// False when the body is not a property set.
bool parse_property_set(GBytes *body, Properties *properties);
