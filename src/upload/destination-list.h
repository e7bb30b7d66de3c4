// SPDX-License-Identifier: GPL-2.0-or-later
// Listing the destinations of one MediaServer (--list with --udn).
#pragma once

#include "container-search.h"
#include "destination-choice.h"
#include "didl.h"
#include "pending-calls.h"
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

// The lines and messages printed, or nothing (--list, which only tells
// whether the server has a folder for files).
enum class ListMode { PRINTED, QUIET };

// What the walk found: a folder that takes a media file; none, though the
// root could be read (a server with uploads switched off, as Rygel has by
// default); or nothing known, as the root could not be read.
enum class ListedFolders { SOME, NONE, UNKNOWN };

class DestinationList {
public:
    // Browses the server's containers breadth-first from the root, prints
    // one line per container that takes new items (and one for
    // DLNA.ORG_AnyContainer when an upload would take it) and calls done.
    // Where no folder takes a media file, that is said as uploads likely
    // switched off, with Rygel's setting when rygel.
    DestinationList(GUPnPServiceProxy *cds, std::string udn, bool rygel, ListMode mode,
                    std::function<void(ListedFolders folders)> done);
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
    ListedFolders found() const;
    void end_walk();

    GUPnPServiceProxy *cds_;
    std::string udn_;
    bool rygel_;
    bool quiet_;
    std::function<void(ListedFolders)> done_;
    PendingCalls calls_;
    Folder current_{ROOT_CONTAINER_ID, "", 0};
    guint next_index_ = 0;  // StartingIndex of the current folder's next page
    std::deque<Folder> waiting_;
    guint containers_ = 0;
    // Listed that take a media file of some kind.
    guint destinations_ = 0;
    // Listed that take an item of any class.
    guint item_folders_ = 0;
    bool cut_ = false;
    bool root_answered_ = false;
    bool root_read_whole_ = false;
    // What an upload would take for some kind of media.
    std::set<std::string> automatic_choices_;
    bool any_container_chosen_ = false;
};
