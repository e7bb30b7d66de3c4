// SPDX-License-Identifier: GPL-2.0-or-later
// The one watcher of a context's client session.
#include "session-watch.h"

#include "event-server.h"
#include "subscription.h"

namespace {

void request_queued_cb(SoupSession *session, SoupMessage *message, gpointer)
{
    event_server_saw_request(session, message);
    subscriptions_saw_request(message);
}

void request_unqueued_cb(SoupSession *session, SoupMessage *message, gpointer)
{
    event_server_saw_answer(message);
    subscriptions_saw_answer(session, message);
}

}  // namespace

void watch_session(SoupSession *session)
{
    g_signal_connect_data(session, "request-queued", G_CALLBACK(request_queued_cb), nullptr,
                          nullptr, GConnectFlags(0));
    g_signal_connect_data(session, "request-unqueued", G_CALLBACK(request_unqueued_cb),
                          nullptr, nullptr, GConnectFlags(0));
}
