// SPDX-License-Identifier: GPL-2.0-or-later
// The zone a peer's link-local URL is connected to through.
#pragma once

#include <libgupnp/gupnp.h>

#include <string>

// The URL to connect to: one whose host is an IPv6 link-local address
// without a zone, as peers write them, with the zone of the context's
// interface, where the peer was heard ("http://[fe80::1%253]:80/"); any
// other as it is. libsoup leaves the zone out of the Host header: it is
// ours alone.
std::string zoned_url(GUPnPContext *context, const char *url);
