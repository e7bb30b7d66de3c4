// SPDX-License-Identifier: GPL-2.0-or-later
// The automatic choice of a destination among the root's children, for each
// kind of media: the one place the rule is written (upload and --list -u).
#include "destination-choice.h"

#include "error-report.h"
#include "media-kind.h"
#include "terminal-text.h"

#include <algorithm>
#include <glib/gi18n.h>

namespace {

// Decides which of the root's children an upload goes into, by the classes each container admits.
// admits tests one createClass, takes_item_of_class a whole container and automatic_choice the
// list of children. RunDestinations keeps the choice for each class over a run and announces it,
// while choice_lines applies the same test to show the candidates, so the two must change
// together.
bool admits(const CreateClass &create_class, const char *upnp_class)
{
    if (create_class.upnp_class == upnp_class)
        return true;
    // With derived classes included, object.item.imageItem also admits
    // object.item.imageItem.photo; without them, only the exact name passes.
    return create_class.include_derived &&
           is_class_or_below(upnp_class, create_class.upnp_class.c_str());
}

Destination any_container()
{
    return Destination{ANY_CONTAINER_ID, ""};
}

}  // namespace

bool takes_item_of_class(const ContainerEntry &container, const char *upnp_class)
{
    if (!takes_new_items(container))
        return false;
    // A server that says nothing about what a container takes is taken at
    // its word that it is open.
    return container.create_classes.empty() ||
           std::any_of(
               container.create_classes.begin(), container.create_classes.end(),
               [&](const CreateClass &create_class) { return admits(create_class, upnp_class); });
}

bool takes_some_item(const ContainerEntry &container)
{
    const auto item_class = [](const CreateClass &created) {
        return g_str_has_prefix(created.upnp_class.c_str(), "object.item");
    };
    return takes_new_items(container) &&
           (container.create_classes.empty() ||
            std::ranges::any_of(container.create_classes, item_class));
}

std::optional<Destination> automatic_choice(const RootChildren &root, const char *upnp_class)
{
    const auto &children = root.containers;
    // Searching from the back finds the last match: of children A, B and C, where A and B take the
    // class, B is chosen. choice_lines goes forward, so its last line names the same child.
    auto last = std::find_if(children.rbegin(), children.rend(), [&](const ContainerEntry &child) {
        return takes_item_of_class(child, upnp_class);
    });
    if (last != children.rend())
        return Destination{last->id, last->title};
    // The unread rest may hold a folder that takes the item, so any container is not offered.
    if (!root.complete)
        return std::nullopt;
    return any_container();
}

std::vector<Destination> automatic_choices(const RootChildren &root)
{
    std::vector<Destination> choices;
    for (const char *upnp_class : upload_classes())
        if (std::optional<Destination> chosen = automatic_choice(root, upnp_class))
            choices.push_back(std::move(*chosen));
    return choices;
}

std::string choice_line(const Destination &destination)
{
    if (destination.any_container())
        return _(
            "Automatically choosing 'any container' (DLNA.ORG_AnyContainer) as destination.\n");
    g_autofree char *line = g_strdup_printf(_("Automatically choosing '%s' (%s) as destination.\n"),
                                            one_line_text(destination.title.c_str()).c_str(),
                                            one_line_text(destination.id.c_str()).c_str());
    return line;
}

std::string choice_lines(const RootChildren &root, const char *upnp_class)
{
    std::string lines;
    for (const ContainerEntry &child : root.containers)
        if (takes_item_of_class(child, upnp_class))
            lines += choice_line(Destination{child.id, child.title});
    // For an incomplete root without a match the text stays empty, as automatic_choice makes no
    // choice then either.
    if (lines.empty() && root.complete)
        lines = choice_line(any_container());
    return lines;
}

const std::optional<Destination> &RunDestinations::for_class(const char *upnp_class)
{
    auto known = by_class_.find(upnp_class);
    if (known != by_class_.end())
        return known->second;
    // The lack of a choice is stored too, so a class is searched for only once. The reference
    // returned stays valid while later classes are added, as a std::map does not move its entries.
    const std::optional<Destination> &chosen =
        by_class_.emplace(upnp_class, automatic_choice(root_, upnp_class)).first->second;
    // If images go to "5", audio to "5" and video to "8", in that order, the first prints its
    // candidates, the second nothing and the third one line.
    if (!announced_.insert(chosen ? chosen->id : "").second)
        return chosen;
    // Reporting the lack of a choice leaves candidates_shown_ unset, so the first real choice
    // after it still prints its candidates.
    if (!chosen)
        report_error(_("Failed to find a suitable container for upload."));
    else if (!std::exchange(candidates_shown_, true))
        g_print("%s", choice_lines(root_, upnp_class).c_str());
    else
        g_print("%s", choice_line(*chosen).c_str());
    return chosen;
}
