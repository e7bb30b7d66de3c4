// SPDX-License-Identifier: GPL-2.0-or-later
// One description fetch: what it holds while under way, and where it goes.
#pragma once

#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "call-cancellable.h"
#include "description-fetch.h"
#include "description-turns.h"
#include "owned.h"

struct DescriptionRecord {
    DescriptionRecord(DescriptionFetches &owner, GCancellable *owner_cancellable)
        : owner(owner), cancellable(owner_cancellable)
    {
    }

    DescriptionFetches &owner;
    guint64 id = 0;
    std::string url;
    Owned<SoupSession> session;
    Owned<SoupMessage> message;
    CallCancellable cancellable;
    std::vector<DescriptionDone> waiting;

    // The bounded fetch is called off; its connection closes.
    void stop() { cancellable.cancel(); }
};

// The host, and the host and port, that take turns.
FetchPlace place_of(SoupMessage *message);
