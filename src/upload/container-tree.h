// SPDX-License-Identifier: GPL-2.0-or-later
// The folders of a tree uploaded with -r as containers of the same titles
// on the server: a container of the folder's title already in its parent
// is used, else one is made (CreateObject) of the class the destination
// takes.
#pragma once

#include "container-index.h"
#include "didl.h"
#include "owned.h"
#include "pending-calls.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The class of the containers to make in destination: object.container.
// storageFolder where its upnp:createClass entries admit it (or it names
// none), else object.container where they admit that; nullptr when it takes
// no containers.
const char *container_class_for(const ContainerEntry &destination);

class ContainerTree {
public:
    // The container's id, or nullptr when it could not be found or made
    // (said once, the first time).
    using Found = std::function<void(const std::string *id)>;
    // The class of the containers to make, or nullptr: the files go into
    // the destination itself.
    using Settled = std::function<void(const char *container_class)>;

    explicit ContainerTree(ContainerIndex &index) : index_(index) {}
    // No completion runs afterwards.
    ~ContainerTree();
    ContainerTree(const ContainerTree &) = delete;
    ContainerTree &operator=(const ContainerTree &) = delete;

    // Whether the destination takes containers, read once per destination
    // (BrowseMetadata); the first time it takes none, one line says that
    // the files go into it without their folders.
    void settle(GUPnPServiceProxy *cds, const std::string &destination, Settled done);
    // The class settled for the destination; nullptr while it is not
    // settled, or when it takes no containers.
    const char *settled_class(const std::string &destination) const;
    // The container at the end of titles, the folder named first, below
    // the destination; found or made level by level. One lookup at a time.
    void find(GUPnPServiceProxy *cds, const std::string &destination,
              std::vector<std::string> titles, Found done);

    // A container the server refused to make in the last lookup: its
    // parent and the server's reason.
    struct Refusal {
        std::string parent;
        std::string reason;
    };
    std::optional<Refusal> take_refusal() { return std::exchange(refusal_, std::nullopt); }

private:
    void metadata_read(const std::string &destination, const SoapAnswer *answer, GError **error);
    void settled(const std::string &destination, const char *container_class);
    void next_level();
    void level_read(ContainerContents *contents);
    void create();
    void created(const SoapAnswer *answer, GError **error);
    void found(const std::string *id);

    ContainerIndex &index_;
    // The class for each destination settled.
    std::map<std::string, const char *> classes_;
    Settled settled_;

    // The lookup in hand: where it is (the parent of titles_[level_]).
    Owned<GUPnPServiceProxy> cds_;
    const char *class_ = nullptr;
    std::string parent_;
    std::vector<std::string> titles_;
    std::size_t level_ = 0;
    Found found_;
    // Parents and titles whose container could not be found or made.
    std::set<std::pair<std::string, std::string>> failed_;
    std::optional<Refusal> refusal_;
    PendingCalls calls_;
};
