// SPDX-License-Identifier: GPL-2.0-or-later
// How long a device grants a subscription, and when the monitor renews it:
// pure, whatever the device answers.
#pragma once

#include <glib.h>

// What a missing, zero, infinite or malformed grant is taken as.
constexpr guint DEFAULT_GRANT_S = 300;
// Renewals come no more often than this, and no later.
constexpr guint SHORTEST_RENEWAL_S = 10;
constexpr guint LONGEST_RENEWAL_S = 600;

// The seconds of a TIMEOUT header ("Second-1800", any case of "Second",
// blanks around it); DEFAULT_GRANT_S for anything else, nullptr too.
guint granted_seconds(const char *timeout);

// When to renew a subscription granted for so many seconds: at half the
// time, within the bounds above.
guint renewal_delay_seconds(guint granted);
