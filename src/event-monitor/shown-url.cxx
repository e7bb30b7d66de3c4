// SPDX-License-Identifier: GPL-2.0-or-later
// URLs as the monitor prints them: never with a user name or password.
//
// Taken apart by hand rather than by a URL parser: a URL too broken to
// parse may carry a password all the same.
#include "shown-url.h"

std::string shown_url(std::string_view url)
{
    size_t authority = url.find("://");
    if (authority == std::string_view::npos)
        return std::string(url);
    authority += 3;
    size_t end = url.find_first_of("/?#", authority);
    std::string_view host_part = url.substr(authority, end - authority);
    size_t at = host_part.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::string shown(url.substr(0, authority));
    shown += url.substr(authority + at + 1);
    return shown;
}
