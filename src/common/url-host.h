// SPDX-License-Identifier: GPL-2.0-or-later
// Addresses of our own as they stand in the URLs we hand to peers.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

// The host part of a URL for an address: an IPv6 one in brackets and
// without its zone ("fe80::1%eth0" gives "[fe80::1]": a zone names one of
// our interfaces and means nothing to a peer), an IPv4 one as it is.
std::string url_host(std::string_view ip);

// "http://HOST:PORT" and path (which begins with "/"), HOST as url_host.
std::string http_url(std::string_view ip, guint port, std::string_view path);
