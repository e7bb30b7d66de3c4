// SPDX-License-Identifier: GPL-2.0-or-later
// The HTTP sessions descriptions are fetched with.
//
// A context's own session allows ten connections in all and two to a host
// and port, so a few slow hosts would keep every other waiting; and its
// subscriptions would wait behind them. Descriptions go through a session
// of our own beside each context's: with its settings (its address, user
// agent, timeouts), without its limits; description-turns sets them.
#pragma once

#include <map>

#include <libsoup/soup.h>

#include "owned.h"

class DescriptionSessions {
public:
    DescriptionSessions() = default;
    ~DescriptionSessions() { drop_all(); }
    DescriptionSessions(const DescriptionSessions &) = delete;
    DescriptionSessions &operator=(const DescriptionSessions &) = delete;

    // Ours beside the context's session, made on first use, held until that
    // session goes; never nullptr.
    SoupSession *beside(SoupSession *context_session, guint per_host);

    // Every session of ours, at exit.
    void drop_all();

private:
    static void context_session_gone_cb(gpointer sessions, GObject *gone);

    // By the context's session, which they leave with.
    std::map<SoupSession *, Owned<SoupSession>> sessions_;
};
