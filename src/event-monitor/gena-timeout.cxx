// SPDX-License-Identifier: GPL-2.0-or-later
// How long a device grants a subscription, and when the monitor renews it.
#include "gena-timeout.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view PREFIX = "second-";

// The view returned still points into the caller's text, and text of nothing but blanks comes back
// empty.
std::string_view trimmed(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

guint granted_seconds(const char *timeout)
{
    std::string_view text = trimmed(timeout != nullptr ? timeout : "");
    // The size test keeps the comparison inside the text and sends a bare "Second-", with no
    // digits after it, to the default as well.
    if (text.size() <= PREFIX.size() ||
        g_ascii_strncasecmp(text.data(), PREFIX.data(), PREFIX.size()) != 0)
        return DEFAULT_GRANT_S;
    text.remove_prefix(PREFIX.size());
    guint64 seconds = 0;
    for (char c : text) {
        if (!g_ascii_isdigit(c))
            return DEFAULT_GRANT_S;  // "infinite" among them
        seconds = seconds * 10 + guint64(c - '0');
        // Tested after each digit, so the 64-bit sum cannot overflow however many digits come:
        // 4294967296 already ends here.
        if (seconds > G_MAXUINT)
            return DEFAULT_GRANT_S;
    }
    return seconds == 0 ? DEFAULT_GRANT_S : guint(seconds);
}

guint renewal_delay_seconds(guint granted)
{
    // A grant of 1800 gives 900; 15 gives 7, raised to 10; 3600 gives 1800, cut to 600.
    return std::clamp(granted / 2, SHORTEST_RENEWAL_S, LONGEST_RENEWAL_S);
}
