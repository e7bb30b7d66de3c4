// SPDX-License-Identifier: GPL-2.0-or-later
// One description fetch: what it holds while under way, and what its bytes
// make.
#pragma once

#include <string>
#include <vector>

#include <libsoup/soup.h>
#include <libxml/tree.h>

#include "description-fetch.h"
#include "description-turns.h"
#include "owned.h"

constexpr gsize description_limit = 4 * 1024 * 1024;

struct DescriptionRecord {
    guint64 id = 0;
    std::string url;
    Owned<SoupSession> session;
    Owned<SoupMessage> message;
    Owned<GCancellable> cancellable{g_cancellable_new()};
    Owned<GInputStream> body;
    GByteArray *bytes = g_byte_array_new();
    gsize room = 0;                  // what it may hold, given by its turns
    gsize most = description_limit;  // what it can come to: its length, if said
    guint deadline = 0;
    std::vector<DescriptionDone> waiting;

    DescriptionRecord() = default;
    ~DescriptionRecord() { g_byte_array_unref(bytes); }
    DescriptionRecord(const DescriptionRecord &) = delete;
    DescriptionRecord &operator=(const DescriptionRecord &) = delete;

    // Whatever it is waiting for is called off; a body left unread closes
    // its connection when it goes.
    void stop()
    {
        g_clear_handle_id(&deadline, g_source_remove);
        g_cancellable_cancel(cancellable.get());
    }

    // The document of the bytes read, or nullptr and why.
    xmlDoc *parse(GError **error) const;
    // The error, naming the address.
    GError *error_naming(const GError *error) const;
};

// The host, and the host and port, that take turns.
FetchPlace place_of(SoupMessage *message);
