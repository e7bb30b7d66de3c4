// SPDX-License-Identifier: GPL-2.0-or-later
// One description fetch: what it holds while under way, and where it goes.
#pragma once

#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "description-fetch.h"
#include "description-turns.h"
#include "owned.h"

struct DescriptionRecord {
    guint64 id = 0;
    std::string url;
    Owned<SoupSession> session;
    Owned<SoupMessage> message;
    Owned<GCancellable> cancellable{g_cancellable_new()};
    std::vector<DescriptionDone> waiting;

    // The bounded fetch is called off; its connection closes.
    void stop() { g_cancellable_cancel(cancellable.get()); }
};

// The host, and the host and port, that take turns.
FetchPlace place_of(SoupMessage *message);
