// SPDX-License-Identifier: GPL-2.0-or-later
// The path a subscription's NOTIFYs arrive at, as its SUBSCRIBE names it.
#include "callback-path.h"

#include <glib.h>

#include "text.h"

std::string callback_path(const char *header)
{
    std::string text = or_empty(header);
    auto start = text.find('<');
    auto end = text.find('>', start);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    g_autoptr(GUri) uri =
        g_uri_parse(text.substr(start + 1, end - start - 1).c_str(), G_URI_FLAGS_NONE, nullptr);
    return uri != nullptr ? g_uri_get_path(uri) : "";
}
