// SPDX-License-Identifier: GPL-2.0-or-later
// Device and service descriptions, fetched with bounds on their size and
// time.
//
// GUPnP fetches the same description again while the first fetch runs.
// The monitor fetches each within the bounds of a description
// (description-document), one fetch at a time per address, whose document
// every asker gets. The fetches go through a session of our own beside the
// context's (description-session), and take turns (description-turns): a
// few at a time to one host and port, and 32 MiB in all.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <libgupnp/gupnp.h>
#include <libxml/tree.h>

#include "pending-calls.h"
#include "description-session.h"
#include "description-turns.h"
#include "owned.h"

// The parsed document, or why there is none; the document is the callee's
// to keep.
using DescriptionDone = std::function<void(xmlDoc *document, const GError *error)>;

struct DescriptionRecord;

// Every description fetch of a run, under way or waiting its turn, and the
// sessions they go through.
class DescriptionFetches {
public:
    DescriptionFetches();
    // Cancels what is left (its askers are told, so must still be there).
    ~DescriptionFetches();
    DescriptionFetches(const DescriptionFetches &) = delete;
    DescriptionFetches &operator=(const DescriptionFetches &) = delete;

    // Fetches the description at url on the network of the context whose
    // session this is, and calls done once with the outcome, from the main
    // loop.
    void fetch(SoupSession *session, const char *url, DescriptionDone done);

    // At exit, after the main loop: every fetch stops, under way or
    // waiting, and each asker still waiting is told so
    // (G_IO_ERROR_CANCELLED), at once; the sessions of ours go. What the
    // stopped operations hold goes as the main context returns them.
    void cancel_all();

private:
    using Fetch = DescriptionRecord;

    static void fetched_cb(GObject *source, GAsyncResult *result, gpointer fetch);

    void finish(Fetch *fetch, GBytes *bytes, const GError *error);
    void start(guint64 id);

    FetchTurns turns_;
    DescriptionSessions sessions_;
    // At most one per address.
    std::map<std::string, std::unique_ptr<Fetch>> fetches_;
    // The same by number, for the turns.
    std::map<guint64, Fetch *> fetches_by_id_;
    guint64 last_id_ = 0;
    bool closed_ = false;
    // Every fetch under way is cancelled with it: a callback that comes
    // after its fetch stopped, or after we went, ends on
    // G_IO_ERROR_CANCELLED.
    PendingCalls calls_;
};
