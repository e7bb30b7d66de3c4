// SPDX-License-Identifier: GPL-2.0-or-later
// URLs that peers give: whether they can be fetched, and how they are
// printed (never with a user name or password).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Why this URL cannot be fetched: not a URL, not HTTP, or without a host;
// nothing when it can. libsoup takes any other URL as a programming error.
std::optional<std::string> fetch_refusal(const char *url);

// The URL without the user information of its authority
// ("http://user:secret@host/" gives "http://host/"); other text as it is.
std::string shown_url(std::string_view url);
