// SPDX-License-Identifier: GPL-2.0-or-later
// The connections of a context's HTTP server, accepted by us for the
// connection guard.
#pragma once

#include <libsoup/soup.h>

// From now on the server's listening sockets are accepted from here, and
// each connection handed to the server, until the server goes.
void accept_connections(SoupServer *server);

// The guard's side (connection-guard.cxx).
// Whether another connection may come in now; past the cap, the connection
// idle longest is closed first.
bool make_room_for_connection();
// A connection accepted here, from before libsoup has it.
void track_accepted(GSocket *socket, GSocketAddress *remote);
// Accepting failed for want of descriptors: fewer connections are kept.
void descriptors_ran_short();
