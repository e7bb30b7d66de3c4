// SPDX-License-Identifier: GPL-2.0-or-later
// Finding the target on the networks of a run: a TargetSearch on each (an
// interface has one on each of its addresses, of either family), the
// network it first answers on taken for the rest of the run, the others
// dropped, so that a server seen on several is one server; one note when
// the search takes long, and the time-out.
#pragma once

#include "discovery.h"
#include "networks.h"

#include <map>
#include <memory>
#include <string>

// When a search without an answer says so, once.
constexpr guint STILL_LOOKING_SECONDS = 5;

class ServerSearch {
public:
    // timeout_seconds 0: no limit. The events are those of TargetSearch,
    // from the network taken only; adopted comes before its first one.
    ServerSearch(const char *udn, guint timeout_seconds, TargetSearch::Events events,
                 std::function<void(GUPnPContext *context)> adopted);
    ~ServerSearch();
    ServerSearch(const ServerSearch &) = delete;
    ServerSearch &operator=(const ServerSearch &) = delete;

    // Searches on the interface (nullptr: on every network), on family
    // (G_SOCKET_FAMILY_INVALID: both); false with the error when no
    // context can be made.
    bool start(const char *interface_name, GSocketFamily family, GError **error);
    // The interfaces searched, joined by ", ".
    std::string interfaces() const { return networks_.names(); }
    // The target's model name, once it was found; empty before.
    std::string target_model() const;
    // The context files are offered to the target from, for the one it was
    // found on (see Networks::file_context).
    GUPnPContext *file_context(GUPnPContext *found_on) const
    {
        return networks_.file_context(found_on);
    }

private:
    static gboolean still_looking_cb(gpointer data);
    static gboolean timed_out_cb(gpointer data);

    void add(GUPnPContext *context);
    void remove(GUPnPContext *context);
    // The target answered on this network: the others are dropped.
    void adopt(GUPnPContext *context);
    void stop_timers();
    TargetSearch::Events events_on(GUPnPContext *context);

    std::string udn_;
    guint timeout_seconds_;
    TargetSearch::Events events_;
    std::function<void(GUPnPContext *)> adopted_;
    Networks networks_;
    std::map<GUPnPContext *, std::unique_ptr<TargetSearch>> searches_;
    GUPnPContext *taken_ = nullptr;
    guint note_timer_ = 0;
    guint timeout_timer_ = 0;
};
