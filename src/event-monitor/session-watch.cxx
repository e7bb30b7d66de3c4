// SPDX-License-Identifier: GPL-2.0-or-later
// The one watcher of a context's client session.
#include "session-watch.h"

#include "subscriptions.h"

namespace {

// Passes two signals of a session on to one Subscriptions object: each message is shown once when
// it is queued and again when the session is done with it.
void request_queued_cb(SoupSession *session, SoupMessage *message, gpointer subscriptions)
{
    static_cast<Subscriptions *>(subscriptions)->saw_request(session, message);
}

void request_unqueued_cb(SoupSession *session, SoupMessage *message, gpointer subscriptions)
{
    static_cast<Subscriptions *>(subscriptions)->saw_answer(session, message);
}

}  // namespace

void watch_session(SoupSession *session, Subscriptions &subscriptions)
{
    // The session keeps a bare pointer with no destroy notify, so connecting neither owns nor
    // frees the object.
    g_signal_connect_data(session, "request-queued", G_CALLBACK(request_queued_cb), &subscriptions,
                          nullptr, GConnectFlags(0));
    g_signal_connect_data(session, "request-unqueued", G_CALLBACK(request_unqueued_cb),
                          &subscriptions, nullptr, GConnectFlags(0));
}
