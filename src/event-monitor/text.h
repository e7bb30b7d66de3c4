// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-ins for strings that a device or service may lack.
#pragma once

// Log lines name what is missing.
inline const char *or_unknown(const char *text)
{
    return text ? text : "(unknown)";
}

// Event lines keep their five fields: a missing one is empty.
inline const char *or_empty(const char *text)
{
    return text ? text : "";
}
