// SPDX-License-Identifier: GPL-2.0-or-later
// The searches for root devices after the first one of a network context.
#include "ssdp-search.h"
#include "named-source.h"

#include <array>

namespace {

// UDA allows 1 to 5 s; the most spreads the answers thinnest.
constexpr gushort SPREADING_MX = 5;
// After the browser's first search: soon, for the answers that burst
// dropped, then less and less often.
constexpr std::array<guint, 3> FIRST_DELAYS_MS = {3000, 10000, 30000};
constexpr guint PERIOD_S = 5 * 60;

}  // namespace

// The searches go out through a browser of their own on the same client,
// which is active only for as long as it takes to send one: the answers
// reach every browser of the client, the caller's too, which takes in the
// devices it did not know. A rescan of the caller's browser would instead
// report every device that did not answer it (its answer dropped, or a
// device that only announces itself) gone a few seconds later, to be
// followed afresh when seen again; and it does nothing while the browser's
// last round of searches is less than 6 s old.
SearchSchedule::SearchSchedule(GSSDPResourceBrowser *browser)
    : searcher_(gssdp_resource_browser_new(gssdp_resource_browser_get_client(browser),
                                           gssdp_resource_browser_get_target(browser)))
{
    gssdp_resource_browser_set_mx(browser, SPREADING_MX);
    gssdp_resource_browser_set_mx(searcher_.get(), SPREADING_MX);
    arm_next();
}

SearchSchedule::~SearchSchedule()
{
    if (timer_)
        g_source_remove(timer_);
}

void SearchSchedule::arm_next()
{
    if (first_done_ < FIRST_DELAYS_MS.size()) {
        guint since_last =
            FIRST_DELAYS_MS[first_done_] - (first_done_ ? FIRST_DELAYS_MS[first_done_ - 1] : 0);
        timer_ = g_timeout_add(since_last, search_cb, this);
    } else {
        timer_ = g_timeout_add_seconds(PERIOD_S, search_cb, this);
    }
    named_source(timer_, "SSDP search");
}

// Activating a browser sends its first M-SEARCH at once; deactivated right
// away, it sends no more and keeps no cache of its own.
void SearchSchedule::search()
{
    gssdp_resource_browser_set_active(searcher_.get(), TRUE);
    gssdp_resource_browser_set_active(searcher_.get(), FALSE);
}

gboolean SearchSchedule::search_cb(gpointer data)
{
    auto *schedule = static_cast<SearchSchedule *>(data);
    schedule->search();
    if (schedule->first_done_ == FIRST_DELAYS_MS.size())
        return G_SOURCE_CONTINUE;  // the period's timer
    schedule->first_done_++;
    schedule->arm_next();
    return G_SOURCE_REMOVE;
}
