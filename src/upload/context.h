// SPDX-License-Identifier: GPL-2.0-or-later
// The UPnP network contexts of a run on one interface: one on each of its
// addresses of the families followed.
#pragma once

#include "owned.h"

#include <libgupnp/gupnp.h>

#include <vector>

// A context on each address of family (G_SOCKET_FAMILY_INVALID: of both)
// the interface has while up (IPv4, IPv6 global or unique-local, IPv6
// link-local), each with its HTTP server on a port nothing holds; none,
// with the error set, when the interface is not there, has no such
// address, or no context could be made.
std::vector<Owned<GUPnPContext>> create_contexts(const char *interface_name, GSocketFamily family,
                                                 GError **error);
