// SPDX-License-Identifier: GPL-2.0-or-later
// Unique device names as users type them and devices announce them:
// "uuid:" may be missing from the first, and the case may differ.
#include "udn.h"

#include <glib.h>

namespace {

constexpr std::string_view PREFIX = "uuid:";

bool has_prefix(std::string_view udn)
{
    return udn.size() >= PREFIX.size() &&
           g_ascii_strncasecmp(udn.data(), PREFIX.data(), PREFIX.size()) == 0;
}

}  // namespace

std::string udn_with_prefix(std::string_view udn)
{
    if (udn.empty())
        return {};
    std::string prefixed(PREFIX);
    prefixed += has_prefix(udn) ? udn.substr(PREFIX.size()) : udn;
    return prefixed;
}

std::string normalized_udn(std::string_view udn)
{
    std::string normalized = udn_with_prefix(udn);
    for (char &c : normalized)
        c = g_ascii_tolower(c);
    return normalized;
}

bool same_udn(std::string_view a, std::string_view b)
{
    return normalized_udn(a) == normalized_udn(b);
}
