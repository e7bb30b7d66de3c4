// SPDX-License-Identifier: GPL-2.0-or-later
// Accepting the connections of a SoupServer ourselves, and owning their
// sockets until the connections end.
//
// Two faults of libsoup 3.2, the one Debian ships, are worked around here.
// Its own watch of a listening socket ends for good the first time
// accepting fails (see AcceptWatch). And it keeps one reference of every
// socket that watch accepts and never drops it, so that each connection it
// took stays behind in memory for the rest of the run.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <unordered_set>
#include <vector>

#include "accept-watch.h"

class ConnectionAccept {
public:
    // Takes over accepting on every listening socket of the server with an
    // AcceptWatch each. Each connection goes to the server as a stream of
    // its own, which libsoup takes like one it accepted itself and lets go
    // for good when the connection ends. A connection libsoup's watch took
    // after all (one that came before us) is found as its first request
    // starts: the reference libsoup keeps of its socket is dropped here
    // once the connection is closed, at the latest when this object goes.
    // The server is not held: the watches end when it goes.
    explicit ConnectionAccept(SoupServer *server);
    ~ConnectionAccept();
    ConnectionAccept(const ConnectionAccept &) = delete;
    ConnectionAccept &operator=(const ConnectionAccept &) = delete;

private:
    static void server_gone_cb(gpointer owner, GObject *server);
    static void request_started_cb(SoupServer *server, SoupServerMessage *message, gpointer owner);

    void hand_over(int fd);
    void adopt(GSocket *socket);
    void forget_closed_strays();

    SoupServer *server_;  // not held; nullptr once it went
    std::vector<std::unique_ptr<AcceptWatch>> watches_;
    gulong request_started_ = 0;
    // Sockets libsoup's own watch accepted, each with the reference libsoup
    // never drops.
    std::unordered_set<GSocket *> strays_;
};
