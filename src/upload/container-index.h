// SPDX-License-Identifier: GPL-2.0-or-later
// What the server's containers hold, read once per run: the containers by
// title, in which the folders of a tree are found, and the items by title
// and size, by which a file already on the server is told.
//
// A container is browsed in pages (BROWSE_PAGE_SIZE children per Browse,
// each answer within the answer bounds) until its children are all read,
// at most INDEX_MAX_CHILDREN of them in at most INDEX_MAX_PAGES answers;
// only the children whose titles the run looks for are kept. So a server
// that claims ever more children, a few at a time, or long titles, costs
// neither memory nor a run without end.
#pragma once

#include "owned.h"
#include "pending-calls.h"
#include "soap-call.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

constexpr guint BROWSE_PAGE_SIZE = 500;
constexpr guint INDEX_MAX_CHILDREN = 100000;
constexpr guint INDEX_MAX_PAGES = 1000;

// The children of one container.
class ContainerContents {
public:
    // The id of the first child container of that title, or nullptr.
    const std::string *container(const std::string &title) const;
    // Whether an item of that title states that size for a resource.
    bool holds_item(const std::string &title, guint64 size) const;

    void add_container(const std::string &title, const std::string &id);
    void add_item(const std::string &title, std::vector<guint64> sizes);

private:
    std::map<std::string, std::string> containers_;
    std::map<std::string, std::vector<guint64>> item_sizes_;
};

class ContainerIndex {
public:
    // The contents, or nullptr when the container could not be read (said
    // once, when the reading failed).
    using Done = std::function<void(ContainerContents *contents)>;

    // Keeps only the children titled one of wanted.
    explicit ContainerIndex(std::set<std::string> wanted) : wanted_(std::move(wanted)) {}
    // No completion runs afterwards.
    ~ContainerIndex();
    ContainerIndex(const ContainerIndex &) = delete;
    ContainerIndex &operator=(const ContainerIndex &) = delete;

    // Calls done with the container's contents: at once when they are known,
    // else once read from cds. One read at a time.
    void read(GUPnPServiceProxy *cds, const std::string &id, Done done);
    // A container the run has made: empty, nothing to read.
    ContainerContents &add_empty(const std::string &id);
    // The contents when they are known, else nullptr.
    ContainerContents *known(const std::string &id);
    // Whether the run made the container.
    bool made(const std::string &id) const { return made_.count(id) != 0; }

private:
    void browse_page();
    void page_answered(const SoapAnswer *answer, GError **error);
    void read_over(bool whole);

    // nullopt for a container that could not be read.
    std::set<std::string> wanted_;
    std::map<std::string, std::optional<ContainerContents>> read_;
    std::set<std::string> made_;
    // The container being read, where from, the page asked for next and
    // the reader.
    std::string reading_;
    Owned<GUPnPServiceProxy> cds_;
    ContainerContents partial_;
    guint children_read_ = 0;
    guint pages_read_ = 0;
    guint next_index_ = 0;
    Done done_;
    PendingCalls calls_;
};
