// SPDX-License-Identifier: GPL-2.0-or-later
// Finding the target on the networks of a run: a TargetSearch on each (an
// interface has one on each of its addresses, of either family), the
// network it first answers on taken for the rest of the run, the others
// dropped, so that a server seen on several is one server; one note when
// the search takes long, and the time-out.
#include "server-search.h"

#include "error-report.h"
#include "named-source.h"
#include "terminal-text.h"
#include "udn.h"

#include <glib/gi18n.h>

#include <utility>

ServerSearch::ServerSearch(const char *udn, guint timeout_seconds, TargetSearch::Events events,
                           std::function<void(GUPnPContext *context)> adopted)
    : udn_(udn), timeout_seconds_(timeout_seconds), events_(std::move(events)),
      adopted_(std::move(adopted))
{
}

ServerSearch::~ServerSearch()
{
    stop_timers();
    searches_.clear();
}

bool ServerSearch::start(const char *interface_name, GSocketFamily family, GError **error)
{
    if (!networks_.start(
            interface_name, family, [this](GUPnPContext *context) { add(context); },
            [this](GUPnPContext *context) { remove(context); }, error))
        return false;
    // The one network of an interface named with one address is the one
    // taken; of several, the first the target answers on.
    if (interface_name != nullptr && searches_.size() == 1)
        adopt(searches_.begin()->first);
    note_timer_ = named_source(g_timeout_add_seconds(STILL_LOOKING_SECONDS, still_looking_cb, this),
                               "still-looking");
    if (timeout_seconds_ != 0)
        timeout_timer_ = named_source(g_timeout_add_seconds(timeout_seconds_, timed_out_cb, this),
                                      "search-timeout");
    return true;
}

void ServerSearch::add(GUPnPContext *context)
{
    if (taken_ != nullptr)
        return;
    searches_[context] = std::make_unique<TargetSearch>(context, udn_.c_str(), events_on(context));
}

// A network that goes away before the target answered on it takes its
// search with it; the one taken stays as it is until the run ends.
void ServerSearch::remove(GUPnPContext *context)
{
    if (context != taken_)
        searches_.erase(context);
}

std::string ServerSearch::target_model() const
{
    auto found = searches_.find(taken_);
    return found != searches_.end() ? found->second->model_name() : std::string();
}

TargetSearch::Events ServerSearch::events_on(GUPnPContext *context)
{
    TargetSearch::Events events;
    events.available = [this, context](GUPnPServiceProxy *cds) {
        adopt(context);
        stop_timers();
        events_.available(cds);
    };
    events.no_content_directory = [this, context] {
        adopt(context);
        stop_timers();
        events_.no_content_directory();
    };
    events.undescribed = [this](const GError *error) { events_.undescribed(error); };
    events.gone = [this, context] {
        if (context == taken_)
            events_.gone();
    };
    return events;
}

void ServerSearch::adopt(GUPnPContext *context)
{
    if (taken_ != nullptr)
        return;
    taken_ = context;
    // Called from the search of this network: the others may go.
    for (auto at = searches_.begin(); at != searches_.end();)
        at = at->first == context ? std::next(at) : searches_.erase(at);
    adopted_(context);
}

void ServerSearch::stop_timers()
{
    if (note_timer_ != 0)
        g_source_remove(std::exchange(note_timer_, 0));
    if (timeout_timer_ != 0)
        g_source_remove(std::exchange(timeout_timer_, 0));
}

gboolean ServerSearch::still_looking_cb(gpointer data)
{
    auto *self = static_cast<ServerSearch *>(data);
    self->note_timer_ = 0;
    report_error(_("still looking for MediaServer %s on %s (upnp-upload --list shows the servers "
                   "that answer)"),
                 one_line_text(normalized_udn(self->udn_)).c_str(),
                 one_line_text(self->interfaces()).c_str());
    return G_SOURCE_REMOVE;
}

gboolean ServerSearch::timed_out_cb(gpointer data)
{
    auto *self = static_cast<ServerSearch *>(data);
    self->timeout_timer_ = 0;
    if (self->note_timer_ != 0)
        g_source_remove(std::exchange(self->note_timer_, 0));
    self->events_.timed_out();
    return G_SOURCE_REMOVE;
}
