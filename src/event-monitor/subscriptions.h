// SPDX-License-Identifier: GPL-2.0-or-later
// The subscriptions of every followed service, and the one place where one
// is looked up: by its callback path (the event server, for a NOTIFY).
//
// A subscription is the monitor's own: its SUBSCRIBE, renewals and
// UNSUBSCRIBE go out through gena-requests. It is switched on once its
// service can print, renewed in time (gena-timeout), taken up again after
// 1, 2, 4 … 60 s when lost, and ended when its device leaves or the program
// ends.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include <libgupnp/gupnp.h>

#include "followed-device.h"
#include "gena-requests.h"

class Subscriptions {
public:
    Subscriptions() = default;
    ~Subscriptions();
    Subscriptions(const Subscriptions &) = delete;
    Subscriptions &operator=(const Subscriptions &) = delete;

    // Readies a followed service; nothing is sent yet.
    void track(FollowedService &service);
    // Sends the SUBSCRIBE, once the service can print its events.
    void start(FollowedService &service);
    // The device has left: no retry, and an UNSUBSCRIBE if the subscription
    // is live. The service is forgotten here.
    void end(FollowedService &service);
    // Sends UNSUBSCRIBE for every live subscription and calls done once each
    // has been answered, or after two seconds at most.
    void end_all(std::function<void()> done);
    // At exit, after the main loop: every request still under way stops.
    void stop_requests();

    // The device rebooted and forgot its subscriptions: each of the
    // service's is made anew at once.
    void subscribe_anew(FollowedService &service);
    // The device has announced itself: a subscription that it has not
    // granted for a while is renewed now, so that a device which rebooted
    // unnoticed refuses it and is subscribed anew.
    void renew_if_quiet(FollowedService &service);

    // The record of a tracked service proxy, if it is tracked.
    FollowedService *tracked(GUPnPServiceProxy *proxy) const;

    // The service whose NOTIFYs arrive at this path of this server.
    FollowedService *at_path(SoupServer *server, const char *path) const;
    // Whether the path was a callback of ours, of a subscription that has
    // ended since.
    bool was_callback(const char *path) const;

    // A NOTIFY that overtook the answer to its SUBSCRIBE waits, unanswered,
    // until the answer has told the SID; then it goes to released, as it
    // does when its service goes first.
    void hold(FollowedService &service, PendingRequest request);
    void on_released(void (*released)(PendingRequest request, gpointer data), gpointer data);

private:
    struct Ending {
        bool active = false;
        bool sending = false;  // still sending the UNSUBSCRIBEs
        int unanswered = 0;    // UNSUBSCRIBEs sent on the way out
        guint timeout_source = 0;
        std::function<void()> done;
    };

    static gboolean retry_cb(gpointer service);
    static gboolean renewal_cb(gpointer service);
    static gboolean ending_timeout_cb(gpointer subscriptions);

    void subscribe(FollowedService &service);
    void renew(FollowedService &service);
    void unsubscribe(FollowedService &service, guint seconds, GenaDone done);
    void subscribed(FollowedService &service, const GenaAnswer &answer);
    void renewed(FollowedService &service, const GenaAnswer &answer);
    void granted(FollowedService &service, const GenaAnswer &answer);
    void lost(FollowedService &service, const std::string &reason);
    void stop_sending(FollowedService &service);
    void set_path(FollowedService &service, std::string path);
    void finish_ending();
    void release_held(FollowedService &service);

    bool ending() const { return ending_.active; }

    GenaRequests requests_;
    std::unordered_map<GUPnPServiceProxy *, FollowedService *> services_;
    // By the server and callback path of their NOTIFYs.
    std::map<std::pair<SoupServer *, std::string>, FollowedService *> by_path_;
    // Each SUBSCRIBE names a callback path of its own, numbered.
    guint64 last_path_ = 0;
    Ending ending_;
    void (*released_)(PendingRequest, gpointer) = nullptr;
    gpointer released_data_ = nullptr;
};
