// SPDX-License-Identifier: GPL-2.0-or-later
// Where the file in hand goes below its destination: a file of a tree into
// the container of its folder (container-tree.h), where the destination
// takes containers; and, with --skip-existing, whether that container holds
// it already (container-index.h).
#include "run.h"

#include "error-report.h"
#include "item-removal.h"
#include "progress-line.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <utility>

// A tree's files all go below the destination chosen for its first one,
// unless that takes no containers: then each kind goes where it would go
// without -r.
std::optional<Destination> Run::tree_top_in_use(const QueuedFile &file) const
{
    auto top = tree_tops_.find(file.tree);
    if (top == tree_tops_.end() || !tree_ || tree_->settled_class(top->second.id) == nullptr)
        return std::nullopt;
    return top->second;
}

void Run::note_tree_top(const QueuedFile &file, const Destination &chosen)
{
    if (file.tree != NO_TREE)
        tree_tops_.emplace(file.tree, chosen);
}

// What the run may look for in a container: the titles of its items and
// of its folders, as the server was, or will be, told them.
std::set<std::string> Run::wanted_titles() const
{
    std::set<std::string> titles;
    for (const QueuedFile &queued : queue_.files()) {
        titles.insert(item_title(queued.path.c_str(), options_.item_title));
        for (const std::string &folder : queued.folders)
            titles.insert(xml_text(folder.c_str()));
    }
    return titles;
}

void Run::place_file(const QueuedFile &file)
{
    item_title_ = item_title(file.path.c_str(), options_.item_title);
    GStatBuf status;
    file_size_ = g_stat(file.path.c_str(), &status) == 0 ? static_cast<guint64>(status.st_size) : 0;
    if (!index_)
        index_ = std::make_unique<ContainerIndex>(wanted_titles());
    if (!tree_)
        tree_ = std::make_unique<ContainerTree>(*index_);
    if (file.folders.empty()) {
        look_for_copy();
        return;
    }
    auto top = tree_tops_.find(file.tree);
    const std::string destination = top != tree_tops_.end() ? top->second.id : container_id_;
    const std::size_t in_hand = queue_.in_hand_index();
    tree_->settle(target_.cds(), destination, [this, destination, in_hand](const char *upnp_class) {
        // Without containers, the file goes where destination_settled put it.
        if (upnp_class == nullptr) {
            look_for_copy();
            return;
        }
        tree_->find(target_.cds(), destination, queue_.files()[in_hand].folders,
                    [this](const std::string *id) {
                        if (id == nullptr) {
                            // A refusal to make a container tells as much
                            // as one to make an item.
                            if (std::optional<ContainerTree::Refusal> refused =
                                    tree_->take_refusal())
                                hint_.after_refusal(target_.udn().c_str(), refused->parent,
                                                    refused->reason);
                            file_over(false);
                            return;
                        }
                        container_id_ = *id;
                        look_for_copy();
                    });
    });
}

void Run::look_for_copy()
{
    if (!options_.skip_existing) {
        presence_.when_present([this] { create_file_item(); });
        return;
    }
    // The server picks the folder: there is none to look into.
    if (container_id_ == ANY_CONTAINER_ID) {
        if (!std::exchange(any_container_noted_, true))
            report_error(_("--skip-existing cannot look into %s, where the server picks the "
                           "folder: its files are uploaded"),
                         ANY_CONTAINER_ID);
        presence_.when_present([this] { create_file_item(); });
        return;
    }
    index_->read(target_.cds(), container_id_,
                 [this](ContainerContents *contents) { copy_looked_for(contents); });
}

void Run::copy_looked_for(const ContainerContents *contents)
{
    // A container that cannot be read might hold the file: nothing is
    // risked on a guess.
    if (contents == nullptr) {
        file_over(false);
        return;
    }
    if (contents->holds_item(item_title_, file_size_)) {
        skip_file();
        return;
    }
    presence_.when_present([this] { create_file_item(); });
}

void Run::skip_file()
{
    ProgressLine line(shown_name_);
    line.start(ProgressFigures{0, file_size_});
    line.end(_("Skipped (already on the server)."));
    already_there_++;
    file_over(true);
}

// A server that reads a new folder again may drop the items it does not
// find on its disk yet (Rygel, soon after the folder was made): an item
// whose import is refused in a container of the run is made again, once.
bool Run::may_make_again() const
{
    return !made_again_ && index_ && index_->made(container_id_);
}

bool Run::made_again(const Transfer &ended)
{
    if (!ended.import_refused() || !may_make_again() || interrupted_by_ != 0)
        return false;
    g_debug("The import of %s was refused in a new container; making its item again",
            shown_name_.c_str());
    made_again_ = true;
    const std::string dropped = item_ ? item_->id : "";
    item_.reset();
    if (dropped.empty() || !actions_.destroy_object) {
        presence_.when_present([this] { create_file_item(); });
        return true;
    }
    presence_.when_present([this, dropped] {
        // Most likely gone already: a refusal says nothing to the user.
        removing_item_ = true;
        removal_ = std::make_unique<ItemRemoval>(
            target_.cds(), dropped, shown_name_,
            [this] {
                removing_item_ = false;
                create_file_item();
            },
            true);
    });
    return true;
}

// A file uploaded twice in one run is on the server the second time.
void Run::note_uploaded()
{
    if (index_)
        if (ContainerContents *contents = index_->known(container_id_))
            contents->add_item(item_title_, {file_size_});
}
