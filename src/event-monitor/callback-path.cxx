// SPDX-License-Identifier: GPL-2.0-or-later
// The paths our SUBSCRIBEs name for their NOTIFYs.
#include "callback-path.h"

#include <charconv>

namespace {

constexpr std::string_view CALLBACK_PREFIX = "/gena/";

}  // namespace

std::string callback_path(guint64 number)
{
    return std::string(CALLBACK_PREFIX) + std::to_string(number);
}

guint64 callback_number(std::string_view path)
{
    if (!path.starts_with(CALLBACK_PREFIX))
        return 0;
    path.remove_prefix(CALLBACK_PREFIX.size());
    guint64 number = 0;
    auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), number);
    return error == std::errc() && end == path.data() + path.size() ? number : 0;
}
