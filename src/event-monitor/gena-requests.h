// SPDX-License-Identifier: GPL-2.0-or-later
// The monitor's own SUBSCRIBE, renewal and UNSUBSCRIBE requests, on
// sessions of its own beside each context's.
//
// A context's session shares about ten connections among every host, so a
// few devices that never answer would hold up every other subscription.
// Ours take turns as the description fetches do (description-turns): a few
// connections to one host and port, the host with the fewest under way
// first; and each request has a deadline of its own. Only the status and
// headers of an answer are read; its body is left unread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <libsoup/soup.h>

#include "pending-calls.h"
#include "call-cancellable.h"
#include "description-session.h"
#include "description-turns.h"
#include "owned.h"

// What came back: a status and the headers GENA answers with, or, with
// status 0, why nothing did.
struct GenaAnswer {
    guint status = 0;
    std::optional<std::string> sid;
    std::optional<std::string> timeout;
    std::string failure;
};

using GenaDone = std::function<void(const GenaAnswer &answer)>;

class GenaRequests {
public:
    GenaRequests();
    ~GenaRequests();
    GenaRequests(const GenaRequests &) = delete;
    GenaRequests &operator=(const GenaRequests &) = delete;

    // Sends the message on our session beside the context's once its turn
    // comes, and calls done once, from the main loop, with its answer or
    // after so many seconds without one. Its number, for cancel().
    guint64 send(SoupSession *context_session, Owned<SoupMessage> message, guint seconds,
                 GenaDone done);
    // The request goes, answered or not; done is not called.
    void cancel(guint64 id);
    // Every request and session, at exit; nothing is called.
    void cancel_all();

private:
    struct Request {
        Request(GenaRequests &owner, GCancellable *owner_cancellable)
            : owner(owner), cancellable(owner_cancellable)
        {
        }

        GenaRequests &owner;
        guint64 id = 0;
        Owned<SoupSession> session;
        Owned<SoupMessage> message;
        // Cancelled, and its deadline removed, before the request goes.
        CallCancellable cancellable;
        guint seconds = 0;
        guint deadline = 0;
        GenaDone done;
    };

    static gboolean deadline_cb(gpointer request);
    static void sent_cb(GObject *source, GAsyncResult *result, gpointer request);

    void start(guint64 id);
    void finish(guint64 id, const GenaAnswer &answer);
    void answered(guint64 id, SoupMessage *message, const GError *error);

    FetchTurns turns_;
    DescriptionSessions sessions_;
    std::map<guint64, std::unique_ptr<Request>> requests_;
    guint64 last_id_ = 0;
    // Every request under way is cancelled with it: a callback that comes
    // after its request went, or after we went, ends on
    // G_IO_ERROR_CANCELLED.
    PendingCalls calls_;
};
