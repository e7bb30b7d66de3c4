// SPDX-License-Identifier: GPL-2.0-or-later
// The searches for root devices after the first one of a network context.
#pragma once

#include <libgssdp/gssdp.h>

#include "owned.h"

// Searches again for what a browser browses, on its client, 3 s, 10 s and
// 30 s after it is made, then every 5 minutes, each search with an MX that
// spreads the answers over 5 s; the browser takes the MX for its own
// searches too (made before gssdp_resource_browser_set_active(), its first
// search carries it). Many devices answer one search at once, and a burst
// of answers overflows a socket's receive buffer: a device whose answer was
// dropped would stay unseen until its next announcement, up to half its
// max-age later.
//
// Destroying the schedule ends it. The browser is not held; the client is,
// until then.
class SearchSchedule {
public:
    explicit SearchSchedule(GSSDPResourceBrowser *browser);
    ~SearchSchedule();
    SearchSchedule(const SearchSchedule &) = delete;
    SearchSchedule &operator=(const SearchSchedule &) = delete;

private:
    static gboolean search_cb(gpointer schedule);
    void search();
    void arm_next();

    Owned<GSSDPResourceBrowser> searcher_;
    size_t first_done_ = 0;  // of the searches at 3, 10 and 30 s
    guint timer_ = 0;
};
