// SPDX-License-Identifier: GPL-2.0-or-later
// The automatic choice of a destination among the root's children, for each
// kind of media: the one place the rule is written (upload and --list -u).
#pragma once

#include "didl.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// DLNA's name for "the server picks the folder".
inline constexpr char ANY_CONTAINER_ID[] = "DLNA.ORG_AnyContainer";

struct Destination {
    std::string id;
    std::string title;

    // The server is to pick the folder.
    bool any_container() const { return id == ANY_CONTAINER_ID; }
};

// The root's children as one Browse answer showed them.
struct RootChildren {
    std::vector<ContainerEntry> containers;
    // False when the answer could not be read to its end: what it held
    // beyond is unknown.
    bool complete = true;
};

// Whether an item of upnp_class may go into the container: it takes new
// items, and names no createClass or one that admits the class.
bool takes_item_of_class(const ContainerEntry &container, const char *upnp_class);

// Whether the container takes new items of some class: it names no
// createClass, or one of items (not only containers).
bool takes_some_item(const ContainerEntry &container);

// The last of the root's children that takes an item of upnp_class;
// DLNA.ORG_AnyContainer when none does; nothing when none of those read
// does and the answer was not read whole.
std::optional<Destination> automatic_choice(const RootChildren &root, const char *upnp_class);

// The choice for every kind of media the tool uploads, without the kinds
// for which there is none.
std::vector<Destination> automatic_choices(const RootChildren &root);

// The line that announces a destination.
std::string choice_line(const Destination &destination);

// The lines the upload prints as it makes the choice for upnp_class, one
// per candidate: every child that takes the item, the chosen one last; or
// the line of DLNA.ORG_AnyContainer.
std::string choice_lines(const RootChildren &root, const char *upnp_class);

// The choices of one run, made for each kind of media when its first file
// comes, and announced then.
class RunDestinations {
public:
    explicit RunDestinations(RootChildren root) : root_(std::move(root)) {}

    // The destination for an item of upnp_class. The first choice of the run
    // prints all its candidates; a later kind prints only where it
    // goes, and nothing when an earlier kind goes there too. That there is
    // no choice is reported once.
    const std::optional<Destination> &for_class(const char *upnp_class);

private:
    RootChildren root_;
    std::map<std::string, std::optional<Destination>> by_class_;
    // Ids announced as a choice; "" once the lack of one has been reported.
    std::set<std::string> announced_;
    bool candidates_shown_ = false;
};
