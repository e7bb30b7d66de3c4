// SPDX-License-Identifier: GPL-2.0-or-later
// The subscriptions of every followed service, and the one place where one
// is looked up: by its callback path (the event server, for a NOTIFY) and
// by the SUBSCRIBE in flight (the session watcher, for its answer).
//
// A subscription is switched on once its service can print, taken up again
// when lost, and ended when its device leaves or the program ends.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>

#include <libgupnp/gupnp.h>

#include "followed-device.h"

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

    // The record of a tracked service proxy, if it is tracked.
    FollowedService *tracked(GUPnPServiceProxy *proxy) const;

    // The service whose NOTIFYs arrive at this path of this server.
    FollowedService *at_path(SoupServer *server, const char *path) const;

    // A NOTIFY that overtook the answer to its SUBSCRIBE waits, unanswered,
    // until the answer has told the SID; then it goes to released, as it
    // does when its service goes first.
    void hold(FollowedService &service, PendingRequest request);
    void on_released(void (*released)(PendingRequest request, gpointer data), gpointer data);

    // What a context's session sends and gets back: SUBSCRIBEs name the
    // callback path, their answers the SID; UNSUBSCRIBEs end one.
    void saw_request(SoupSession *session, SoupMessage *message);
    void saw_answer(SoupSession *session, SoupMessage *message);

private:
    struct Ending {
        bool active = false;
        bool sending = false;                // still queueing the UNSUBSCRIBEs
        std::set<SoupMessage *> unanswered;  // UNSUBSCRIBEs sent on the way out
        guint timeout_source = 0;
        std::function<void()> done;
    };

    static void subscription_lost_cb(GUPnPServiceProxy *proxy, const GError *reason,
                                     gpointer service);
    static gboolean retry_cb(gpointer service);
    static gboolean ending_timeout_cb(gpointer subscriptions);

    void lost(FollowedService &service, const GError *reason);
    void subscribe_sent(FollowedService &service, SoupMessage *message, const char *callback);
    void subscribe_answered(FollowedService &service, SoupMessage *message);
    void set_path(FollowedService &service, std::string path);
    void finish_ending();
    void release_held(FollowedService &service);

    bool ending() const { return ending_.active; }

    std::unordered_map<GUPnPServiceProxy *, FollowedService *> services_;
    // By the session and subscription URL of their SUBSCRIBEs.
    std::map<std::pair<SoupSession *, std::string>, FollowedService *> by_url_;
    // By the server and callback path of their NOTIFYs.
    std::map<std::pair<SoupServer *, std::string>, FollowedService *> by_path_;
    // SUBSCRIBEs in flight.
    std::map<SoupMessage *, FollowedService *> subscribing_;
    Ending ending_;
    void (*released_)(PendingRequest, gpointer) = nullptr;
    gpointer released_data_ = nullptr;
};
