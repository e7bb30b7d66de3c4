// SPDX-License-Identifier: GPL-2.0-or-later
// URLs as the monitor prints them: never with a user name or password.
#pragma once

#include <string>
#include <string_view>

// The URL without the user information of its authority
// ("http://user:secret@host/" gives "http://host/"); other text as it is.
std::string shown_url(std::string_view url);
