// SPDX-License-Identifier: GPL-2.0-or-later
// The UPnP network context of a run, on one interface.
#pragma once

#include <libgupnp/gupnp.h>

// The context on the interface (nullptr: the library's choice), its HTTP
// server on a port nothing holds; nullptr with the error set on failure.
GUPnPContext *create_context(const char *interface_name, GError **error);
