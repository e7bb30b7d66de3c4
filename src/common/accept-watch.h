// SPDX-License-Identifier: GPL-2.0-or-later
// Accepting on one listening socket ourselves, in a watch that never ends.
//
// libsoup 3.2's own watch of a listening socket ends for good the first
// time accepting fails, as it does when the process has no descriptor left:
// from then on no connection is taken, though every descriptor had long
// been given back. Ours pauses and tries again, and lives as long as it is
// owned.
#pragma once

#include <gio/gio.h>
#include <sys/socket.h>

#include <functional>
#include <string>

class AcceptWatch {
public:
    struct Events {
        // Asked before each connection is accepted: false when there is no
        // room for one now; accepting is tried again 10 ms later. Unset:
        // always room.
        std::function<bool()> room_for_one;
        // A connection accepted (non-blocking, close-on-exec):
        // the descriptor is the callee's from now on.
        std::function<void(int fd, const sockaddr *remote, socklen_t length)> take;
        // After each batch of connections accepted in one turn of the loop.
        std::function<void()> after_batch;
        // Accepting failed for want of descriptors: once per shortage, tried
        // again every retry_ms.
        std::function<void(const std::string &address, guint retry_ms)> ran_short;
        // The first connection accepted after a shortage.
        std::function<void(const std::string &address)> accepting_again;
    };

    // Holds the listening socket, gives it a backlog of 1024 and watches it
    // at a priority above the default, so that a watch of libsoup's on the
    // same socket never sees a connection waiting.
    AcceptWatch(GSocket *listening, Events events);
    ~AcceptWatch();
    AcceptWatch(const AcceptWatch &) = delete;
    AcceptWatch &operator=(const AcceptWatch &) = delete;

    // The local address, as text, for messages.
    const std::string &address() const { return address_; }

private:
    static gboolean accept_cb(GSocket *listening, GIOCondition condition, gpointer watch);
    static gboolean rearm_cb(gpointer watch);

    void arm();
    void disarm();
    gboolean pause(guint delay_ms);
    gboolean accept_some();
    gboolean ran_short();
    void hand_over(int fd, const sockaddr_storage &remote, socklen_t length);

    GSocket *listening_;  // held
    Events events_;
    std::string address_;
    GSource *source_ = nullptr;
    guint retry_ = 0;
    bool short_of_descriptors_ = false;
};
