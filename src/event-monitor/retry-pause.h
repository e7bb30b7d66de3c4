// SPDX-License-Identifier: GPL-2.0-or-later
// The pause before the next try of something that failed: first, then
// twice the last, at most most.
#pragma once

#include <algorithm>

#include <glib.h>

// last: 0 before the first failure.
constexpr guint next_pause_s(guint last, guint first, guint most)
{
    return last == 0 ? first : std::min(last * 2, most);
}
