// SPDX-License-Identifier: GPL-2.0-or-later
// Listing the destinations of one MediaServer (--list with --udn).
#pragma once

#include "container-search.h"
#include "destination-choice.h"
#include "didl.h"
#include "soap-call.h"

#include <libgupnp/gupnp.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

// How far the walk goes: levels below the root, and containers in all.
constexpr guint LIST_MAX_DEPTH = 3;
constexpr guint LIST_MAX_CONTAINERS = 500;

class DestinationList {
public:
    // Browses the server's containers breadth-first from the root, prints
    // one line per container that takes new items (and one for
    // DLNA.ORG_AnyContainer when an upload would take it) and calls done,
    // with whether any of the lines is a destination for a media file.
    DestinationList(GUPnPServiceProxy *cds, std::string udn, std::function<void(bool listed)> done);
    ~DestinationList();
    DestinationList(const DestinationList &) = delete;
    DestinationList &operator=(const DestinationList &) = delete;

private:
    struct Folder {
        std::string id;
        std::string path;  // titles from the root down, "/" between them
        guint depth;       // 0 for the root
    };

    void browse_current();
    void browse_next_folder();
    void browsed(const SoapAnswer *answer, GError **error);
    void note_automatic_choices(const RootChildren &root);
    void take_children(const std::vector<ContainerEntry> &children);
    void print_destination(const ContainerEntry &child, const std::string &path);
    void end_walk();

    GUPnPServiceProxy *cds_;
    std::string udn_;
    std::function<void(bool)> done_;
    guint call_ = 0;
    Folder current_{ROOT_CONTAINER_ID, "", 0};
    guint next_index_ = 0;  // StartingIndex of the current folder's next page
    std::deque<Folder> waiting_;
    guint containers_ = 0;
    // Listed that take a media file of some kind, DLNA.ORG_AnyContainer
    // among them.
    guint destinations_ = 0;
    bool cut_ = false;
    bool root_answered_ = false;
    // What an upload would take for some kind of media.
    std::set<std::string> automatic_choices_;
    bool any_container_chosen_ = false;
};
