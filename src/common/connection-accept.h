// SPDX-License-Identifier: GPL-2.0-or-later
// Accepting the connections of a SoupServer ourselves, and owning their
// sockets until the connections end.
//
// Two faults of libsoup 3.2, the one Debian ships, are worked around here.
// Its own watch of a listening socket ends for good the first time
// accepting fails, as it does when the process has no descriptor left: from
// then on no connection is taken, though every descriptor had long been
// given back. And it keeps one reference of every socket that watch accepts
// and never drops it, so that each connection it took stays behind in
// memory for the rest of the run.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class ConnectionAccept {
public:
    struct Events {
        // Asked before each connection is accepted: false when there is no
        // room for one now; accepting is tried again 10 ms later. Unset:
        // always room.
        std::function<bool()> room_for_one;
        // A connection was accepted and goes to the server next: its socket
        // and the address of its other end, both alive until the server
        // has let the connection go.
        std::function<void(GSocket *socket, GSocketAddress *remote)> accepted;
        // Accepting on the listening address failed for want of
        // descriptors: once per shortage, retried every retry_ms.
        std::function<void(const std::string &address, guint retry_ms)> ran_short;
        // The first connection accepted on the address after a shortage.
        std::function<void(const std::string &address)> accepting_again;
    };

    // Takes over accepting on every listening socket of the server: ours,
    // at a higher priority than libsoup's own watch, takes every connection
    // first, pauses when descriptors run short and tries again, and never
    // ends while the server lives. Each connection goes to the server as a
    // stream of its own, which libsoup takes like one it accepted itself
    // and lets go for good when the connection ends. A connection libsoup's
    // watch took after all (one that came before us) is found as its first
    // request starts: the reference libsoup keeps of its socket is dropped
    // here once the connection is closed, at the latest when this object
    // goes. The server is not held: the
    // watches end when it goes.
    ConnectionAccept(SoupServer *server, Events events);
    ~ConnectionAccept();
    ConnectionAccept(const ConnectionAccept &) = delete;
    ConnectionAccept &operator=(const ConnectionAccept &) = delete;

private:
    // A listening socket of the server, accepted from by us.
    struct Watch {
        ConnectionAccept *owner;
        GSocket *listening;  // held
        std::string address;
        GSource *source = nullptr;
        guint retry = 0;
        bool short_of_descriptors = false;
    };

    static gboolean rearm_cb(gpointer watch);
    static gboolean accept_cb(GSocket *listening, GIOCondition condition, gpointer watch);
    static void server_gone_cb(gpointer owner, GObject *server);
    static void request_started_cb(SoupServer *server, SoupServerMessage *message, gpointer owner);

    static void arm(Watch &watch);
    static void disarm(Watch &watch);
    static gboolean pause_watch(Watch &watch, guint delay_ms);
    gboolean accept_some(Watch &watch);
    gboolean ran_short(Watch &watch);
    void hand_over(Watch &watch, int fd);
    void adopt(GSocket *socket);
    void forget_closed_strays();
    void stop_watching();

    SoupServer *server_;  // not held; nullptr once it went
    Events events_;
    std::vector<std::unique_ptr<Watch>> watches_;
    gulong request_started_ = 0;
    // Sockets libsoup's own watch accepted, each with the reference libsoup
    // never drops.
    std::unordered_set<GSocket *> strays_;
};
