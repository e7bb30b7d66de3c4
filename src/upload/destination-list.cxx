// SPDX-License-Identifier: GPL-2.0-or-later
// Listing the destinations of one MediaServer (--list with --udn).
#include "destination-list.h"

#include "error-report.h"
#include "container-search.h"
#include "media-kind.h"
#include "refusal-hint.h"
#include "terminal-text.h"

#include <gio/gio.h>
#include <glib/gi18n.h>

#include <algorithm>
#include <utility>

namespace {

constexpr const char *NO_TITLE = "(untitled)";

}  // namespace

DestinationList::DestinationList(GUPnPServiceProxy *cds, std::string udn, bool rygel, ListMode mode,
                                 std::function<void(ListedFolders folders)> done)
    : cds_(GUPNP_SERVICE_PROXY(g_object_ref(cds))), udn_(std::move(udn)), rygel_(rygel),
      quiet_(mode == ListMode::QUIET), done_(std::move(done))
{
    browse_current();
}

DestinationList::~DestinationList()
{
    g_object_unref(cds_);
}

void DestinationList::print_destination(const ContainerEntry &child, const std::string &path)
{
    if (!quiet_)
        g_print("%s\t%s\taccepts: %s%s\n", one_line_text(child.id.c_str()).c_str(),
                one_line_text(path.c_str()).c_str(), accepted_kinds(child.create_classes).c_str(),
                automatic_choices_.count(child.id) != 0 ? "\tautomatic choice" : "");
    const auto takes_files = [&child](const char *upnp_class) {
        return takes_item_of_class(child, upnp_class);
    };
    if (std::ranges::any_of(upload_classes(), takes_files))
        destinations_++;
    if (takes_some_item(child))
        item_folders_++;
}

// The root's first answer is what an upload would choose from.
void DestinationList::note_automatic_choices(const RootChildren &root)
{
    for (const Destination &chosen : automatic_choices(root)) {
        if (chosen.any_container())
            any_container_chosen_ = true;
        else
            automatic_choices_.insert(chosen.id);
    }
}

// Lists what the limits allow and queues it for the walk. Beyond the
// limits the walk only looks whether there is more, to say so.
void DestinationList::take_children(const std::vector<ContainerEntry> &children)
{
    const Folder parent = current_;
    for (const ContainerEntry &child : children) {
        // Children of a folder at depth 3 are not listed; finding one merely sets cut_. As the
        // queue is first in, first out, the three upper levels have been walked by then. Likewise
        // the 501st container sets cut_ without being listed.
        if (parent.depth >= LIST_MAX_DEPTH || containers_ >= LIST_MAX_CONTAINERS) {
            cut_ = true;
            return;
        }
        containers_++;
        const std::string title = child.has_title ? child.title : NO_TITLE;
        std::string path = parent.depth == 0 ? title : parent.path + "/" + title;
        // containers_ counts restricted containers too, since they cost the walk as much as
        // printed ones.
        if (takes_new_items(child))
            print_destination(child, path);
        // Restricted containers are walked too: they may hold open ones.
        if (child.child_count != 0 && !child.id.empty())
            waiting_.push_back(Folder{child.id, std::move(path), parent.depth + 1});
    }
}

// A folder for a media file, or the automatic choice beside folders that
// take items of other classes; no folder for any item, though the root was
// read; or neither.
ListedFolders DestinationList::found() const
{
    if (destinations_ != 0)
        return ListedFolders::SOME;
    if (item_folders_ == 0 && root_read_whole_)
        return ListedFolders::NONE;
    return any_container_chosen_ ? ListedFolders::SOME : ListedFolders::UNKNOWN;
}

void DestinationList::end_walk()
{
    const ListedFolders folders = found();
    if (quiet_) {
        done_(folders);
        return;
    }
    if (cut_)
        g_printerr(_("Note: the list stops at %u levels below the root and %u containers; the "
                     "server has more.\n"),
                   LIST_MAX_DEPTH, LIST_MAX_CONTAINERS);
    // Read by scripts: not translated. Where the automatic choice would
    // take it, an upload goes there.
    if (any_container_chosen_)
        g_print("%s\tany container\tautomatic choice\n", ANY_CONTAINER_ID);
    // Without a folder for items, a server refuses to pick one too.
    if (folders == ListedFolders::NONE)
        report_error("%s", no_folder_text(udn_.c_str(), rygel_).c_str());
    else if (folders == ListedFolders::UNKNOWN)
        report_error(_("No container on MediaServer %s takes new items."),
                     one_line_text(udn_.c_str()).c_str());
    done_(folders);
}

void DestinationList::browse_next_folder()
{
    // Once cut_ is set, folders still waiting are dropped: the note already says there is more.
    if (cut_ || waiting_.empty()) {
        end_walk();
        return;
    }
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    // Pages are counted per folder, so the index left from the previous one must not carry over.
    next_index_ = 0;
    browse_current();
}

void DestinationList::browsed(const SoapAnswer *answer, GError **error)
{
    const char *didl = answer != nullptr ? answer->value("Result") : nullptr;
    // A count that is missing or no number must not cost the result.
    const char *returned = answer != nullptr ? answer->value("NumberReturned") : nullptr;
    const char *total = answer != nullptr ? answer->value("TotalMatches") : nullptr;
    if (*error == nullptr && didl == nullptr)
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                            _("the MediaServer sent no Result"));
    if (*error != nullptr) {
        const bool reported = quiet_ || report_bound_passed(*error);
        if (current_.depth == 0) {
            if (!reported)
                report_error(_("Failed to browse root container: %s"),
                             one_line_text((*error)->message).c_str());
            done_(ListedFolders::UNKNOWN);
            return;
        }
        if (!reported)
            report_error(_("Failed to browse container '%s': %s"),
                         one_line_text(current_.id.c_str()).c_str(),
                         one_line_text((*error)->message).c_str());
        browse_next_folder();
        return;
    }

    g_autoptr(GError) parse_error = nullptr;
    const std::vector<ContainerEntry> children = children_from_didl(didl, &parse_error);
    if (parse_error != nullptr && !quiet_)
        report_error(_("Failed to parse result DIDL from MediaServer: %s"),
                     one_line_text(parse_error->message).c_str());
    if (current_.depth == 0 && !std::exchange(root_answered_, true)) {
        root_read_whole_ = parse_error == nullptr;
        note_automatic_choices(RootChildren{children, root_read_whole_});
    }
    take_children(children);

    // Servers may answer in pages, whatever was asked for.
    const guint count = browse_count(returned);
    if (!cut_ && parse_error == nullptr && count != 0 &&
        next_index_ + count < browse_count(total)) {
        next_index_ += count;
        browse_current();
        return;
    }
    browse_next_folder();
}

void DestinationList::browse_current()
{
    send_action(cds_, "Browse", browse_arguments(current_.id, next_index_),
                AnswerSubject{"", one_line_text(current_.id.c_str())}, calls_.cancellable(),
                [this](const SoapAnswer *answer, GError **error) { browsed(answer, error); });
}
