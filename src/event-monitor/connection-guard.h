// SPDX-License-Identifier: GPL-2.0-or-later
// What a connection to a context's HTTP server may cost: every host on the
// network can reach it, and libsoup's server is not made to face them.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <libgupnp/gupnp.h>

#include "connection-accept.h"
#include "owned.h"

// Raises the soft limit of open files to the hard one: each connection to
// the event server holds a descriptor. Call it before anything opens one.
void raise_descriptor_limit();

class ConnectionGuard {
public:
    ConnectionGuard() = default;
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard &) = delete;
    ConnectionGuard &operator=(const ConnectionGuard &) = delete;

    // Takes over the connections of the context's server: accepted by us
    // (ConnectionAccept), so that no lack of descriptors ends accepting;
    // capped, the connection idle longest closed first; closed when no
    // whole request came within 30 s; bodies over 4 MiB answered 413. The
    // guard is the server's until the server goes.
    void guard(GUPnPContext *context);

    // Past the headers of a request: false when its body is over 4 MiB, or
    // said to be: the guard has answered it, and nothing more of it is
    // read. The guard asks it itself; asking again gives the same answer.
    bool bound_body(SoupServerMessage *message);

private:
    struct Connection {
        Owned<GSocketAddress> remote;  // what libsoup's messages tell it by
        Owned<GSocket> socket;
        gint64 request_started_us = 0;  // 0: between requests, nothing owed
        gint64 refused_us = 0;          // when a 413 went out on it
        gint64 shut_us = 0;             // when shut down: in closing
    };
    using Connections = std::list<Connection>;

    static gboolean sweep_cb(gpointer guard);
    static void got_chunk_cb(SoupServerMessage *message, GBytes *chunk, gpointer guard);
    static void got_headers_cb(SoupServerMessage *message, gpointer guard);
    static void request_started_cb(SoupServer *server, SoupServerMessage *message, gpointer guard);
    static void request_read_cb(SoupServer *server, SoupServerMessage *message, gpointer guard);

    // The records of the connections (connection-guard.cxx).
    void forget(Connections &list, Connections::iterator it);
    void close_connection(Connections::iterator it);
    std::size_t closing_now() const;
    void forget_closed(Connections &list);
    void sweep_connection(Connections::iterator it, gint64 now);
    bool sweep();
    void track(GSocket *socket, GSocketAddress *remote);
    Connections::iterator *record_of(SoupServerMessage *message);
    Connection *connection_of(SoupServerMessage *message);
    void adopt(SoupServerMessage *message);
    void note_activity(Connections::iterator it);
    void refuse_oversized(SoupServerMessage *message);
    bool check_body(SoupServerMessage *message);
    bool make_room_for_connection();
    void descriptors_ran_short();

    ConnectionAccept::Events accept_events();

    Connections connections_;  // least recently active first
    Connections closing_;      // shut down, until libsoup closes them
    std::unordered_map<GSocketAddress *, Connections::iterator> by_remote_;
    std::size_t full_cap_ = 0;
    std::size_t cap_ = 0;  // lower while descriptors run short
    guint sweep_source_ = 0;
    std::vector<std::unique_ptr<ConnectionAccept>> accepts_;
};
