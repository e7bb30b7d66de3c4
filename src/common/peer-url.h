// SPDX-License-Identifier: GPL-2.0-or-later
// URLs that peers give: whether they can be fetched, how our side connects
// to them, and how they are printed (never with a user name or password).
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

// The URL as our side connects to it from the network of interface: a
// link-local IPv6 host gets the interface as its zone, in place of any the
// peer wrote (a peer's zone names one of its own interfaces). libsoup
// leaves the zone out of the Host header. Any other URL as it is.
std::string url_on_interface(const char *url, const char *interface);
