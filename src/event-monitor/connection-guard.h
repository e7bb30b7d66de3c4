// SPDX-License-Identifier: GPL-2.0-or-later
// What a connection to a context's HTTP server may cost: every host on the
// network can reach it, and libsoup's server is not made to face them.
#pragma once

#include <libgupnp/gupnp.h>

// Raises the soft limit of open files to the hard one: each connection to
// the event server holds a descriptor. Call it before anything opens one.
void raise_descriptor_limit();

// Takes over the connections of the context's server: accepted by us, so
// that no lack of descriptors ends accepting; capped, the connection idle
// longest closed first; closed when no whole request came within 30 s;
// bodies over 4 MiB answered 413.
void guard_connections(GUPnPContext *context);

// Past the headers of a request: false when its body is over 4 MiB, or said
// to be: the guard has answered it, and nothing more of it is read. The
// guard asks it itself; asking again gives the same answer.
bool bound_body(SoupServerMessage *message);
