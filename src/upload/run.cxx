// SPDX-License-Identifier: GPL-2.0-or-later
// One run of upnp-upload: everything it holds, and the order of its steps.
#include "run.h"

#include "bounded-fetch.h"
#include "container-search.h"
#include "item-removal.h"
#include "media-kind.h"
#include "report.h"
#include "stop-signals.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <iterator>
#include <utility>

namespace {

// The file opened and checked, or nullptr with the reason reported.
std::unique_ptr<HostedFile> open_file(const char *path)
{
    OpenFailure failure = OpenFailure::NONE;
    g_autoptr(GError) error = nullptr;
    std::unique_ptr<HostedFile> file = HostedFile::open(path, &failure, &error);
    if (failure == OpenFailure::NOT_REGULAR)
        report_error(_("Given file path '%s' is not a regular file."), one_line_text(path).c_str());
    else if (failure == OpenFailure::UNREADABLE)
        report_error(_("Failed to open file '%s': %s"), one_line_text(path).c_str(),
                     error->message);
    return file;
}

}  // namespace

Run::Run(const Options &options)
    : options_(options), target_(options, [this](ExitStatus status) { end(status); })
{
}

Run::~Run()
{
    close_upload();
}

ExitStatus Run::execute()
{
    route_library_messages();
    const StopSignals stop_signals([this](int signum) { interrupt(signum); });
    return upload();
}

// Everything of the run goes before the context.
void Run::close_upload()
{
    calls_.drop();
    removal_.reset();
    presence_.stop();
    if (wind_down_timer_ != 0)
        g_source_remove(std::exchange(wind_down_timer_, 0));
    transfer_.reset();
    finished_transfer_.reset();
    opened_.reset();
    tree_.reset();
    index_.reset();
    target_.close();
}

ExitStatus Run::upload()
{
    queue_.fill(options_.files, options_.recursive);
    if (queue_.empty()) {
        if (queue_.all_missing(options_.files.size()))
            return ExitStatus::NO_FILE_EXISTS;
        // Refused files or folders without media: there is nothing to ask
        // the server for.
        return summed_up();
    }
    if (!target_.start(
            [this](GUPnPServiceProxy *cds) {
                if (target_.cds() != nullptr)
                    target_back(cds);
                else
                    target_found(cds);
            },
            [this] { target_gone(); }, true))
        return ExitStatus::CONTEXT_FAILED;
    loop_.run();
    close_upload();
    return summed_up();
}

// The closing lines of an upload, and its status: a folder that could not
// be read leaves files unknown in number behind, so it fails the run too.
ExitStatus Run::summed_up()
{
    // Nothing of the run reached the server.
    if (loop_.status() == ExitStatus::NO_SERVER)
        queue_.none_uploaded();
    // The file in hand, if its end did not come, and those not started.
    if (interrupted_by_ != 0)
        give_up_files_left();
    hint_.at_end();
    if (already_there_ != 0)
        report_error(ngettext("%u file already on the server", "%u files already on the server",
                              already_there_),
                     already_there_);
    const guint not_uploaded = queue_.not_uploaded();
    const std::size_t planned = queue_.planned();
    if (not_uploaded != 0) {
        // English says "files" even for one: scripts read the line as it is.
        // TRANSLATORS: the plural goes by the second number, the files named
        // and the media files found in the folders named.
        report_error(
            ngettext("%u of %zu files not uploaded", "%u of %zu files not uploaded", planned),
            not_uploaded, planned);
    }
    const guint unread_folders = queue_.unread_folders();
    if (unread_folders != 0)
        report_error(ngettext("%u folder could not be read; its files are not uploaded",
                              "%u folders could not be read; their files are not uploaded",
                              unread_folders),
                     unread_folders);
    if ((not_uploaded != 0 || unread_folders != 0) && loop_.status() == ExitStatus::UPLOADED)
        loop_.settle(ExitStatus::NOT_UPLOADED);
    return loop_.status();
}

void Run::target_found(GUPnPServiceProxy *cds)
{
    target_.take(cds);
    hint_.note_rygel(is_rygel(target_.model()));
    read_server_actions(GUPNP_SERVICE_INFO(cds), calls_.cancellable(),
                        [this](ServerActions actions) { actions_read(actions); });
}

void Run::actions_read(const ServerActions &actions)
{
    actions_ = actions;
    if (!target_.takes_uploads(actions_))
        return;
    presence_.when_present([this] { choose_container(); });
}

// A server that restarts, or sends its start-up goodbyes after answering
// the search, is back soon: the run waits for it.
void Run::target_gone()
{
    if (loop_.over() || !presence_.gone())
        return;
    g_debug("The MediaServer said goodbye; waiting for it to come back");
    if (transfer_)
        transfer_->pause();
}

void Run::target_back(GUPnPServiceProxy *cds)
{
    target_.take(cds);
    if (!presence_.away())
        return;
    g_debug("The MediaServer is back");
    std::function<void()> waiting = presence_.back();
    if (transfer_)
        transfer_->resume(cds);
    if (waiting)
        waiting();
}

void Run::target_lost()
{
    if (transfer_)
        transfer_->abandon(_("server lost"));
    // The closing count says how many files that leaves behind.
    report_error(_("MediaServer %s left the network"),
                 one_line_text(target_.udn().c_str()).c_str());
    give_up_files_left();
    end(ExitStatus::NOT_UPLOADED);
}

// The file in hand and those after it count as not uploaded, once.
void Run::give_up_files_left()
{
    queue_.give_up_left();
}

void Run::choose_container()
{
    if (options_.container_id != nullptr) {
        container_id_ = options_.container_id;
        begin_files();
        return;
    }
    browse_root(target_.cds(), calls_.cancellable(), [this](std::optional<RootChildren> root) {
        if (!root) {
            give_up_files_left();
            end(ExitStatus::NOT_UPLOADED);
            return;
        }
        hint_.note_root(*root);
        // Chosen per kind of media, as each kind's first file comes.
        automatic_.emplace(std::move(*root));
        begin_files();
    });
}

void Run::begin_files()
{
    do {
        if (interrupted_by_ != 0) {
            end(ExitStatus::NOT_UPLOADED);
            return;
        }
        if (queue_.over()) {
            end(queue_.not_uploaded() != 0 ? ExitStatus::NOT_UPLOADED : ExitStatus::UPLOADED);
            return;
        }
        starting_ = true;
        start_file(queue_.in_hand());
        starting_ = false;
    } while (std::exchange(next_file_due_, false));
}

void Run::start_file(const QueuedFile &file)
{
    const std::string &path = file.path;
    shown_name_ = one_line_text(file.shown.c_str());
    // Looked at again: it may have been replaced since it was queued. A
    // directory in its place would leave an empty item on the server.
    if (!fit_for_upload(path)) {
        file_over(false);
        return;
    }
    g_autofree char *mime_type = guess_mime_type(path.c_str());
    const char *upnp_class = upnp_class_for_mime_type(mime_type);
    if (!destination_settled(file, upnp_class)) {
        file_over(false);
        return;
    }
    mime_type_ = mime_type;
    upnp_class_ = upnp_class;
    place_file(file);
}

void Run::create_file_item()
{
    const std::string &path = queue_.in_hand().path;
    // Opened before the item is made: a file that cannot be read leaves
    // nothing on the server.
    opened_ = open_file(path.c_str());
    if (!opened_) {
        file_over(false);
        return;
    }
    const ItemRequest request{path.c_str(),          shown_name_.c_str(), options_.item_title,
                              container_id_.c_str(), mime_type_.c_str(),  upnp_class_};
    creating_item_ = true;
    create_item(target_.cds(), request, calls_.cancellable(), [this](ItemCreated created) {
        creating_item_ = false;
        item_created(std::move(created));
    });
}

// Where the item goes: the given container, or the automatic choice for its
// class (for a file of a tree, that of the tree's top); false when there is
// none (reported).
bool Run::destination_settled(const QueuedFile &file, const char *upnp_class)
{
    if (!automatic_) {
        if (options_.container_id != nullptr)
            container_id_ = options_.container_id;
        return true;
    }
    if (std::optional<Destination> top = tree_top_in_use(file)) {
        container_id_ = top->id;
        hint_.note_automatic_choice(*top);
        return true;
    }
    const std::optional<Destination> &chosen = automatic_->for_class(upnp_class);
    if (!chosen)
        return false;
    container_id_ = chosen->id;
    hint_.note_automatic_choice(*chosen);
    note_tree_top(file, *chosen);
    return true;
}

void Run::item_created(ItemCreated created)
{
    if (created.refused)
        hint_.after_refusal(target_.udn().c_str(), container_id_, created.reason);
    item_ = std::move(created.item);
    if (!item_) {
        file_over(false);
        return;
    }
    hint_.note_item_made();
    // Made while the run was asked to stop: it goes again at once.
    if (item_->import_uri.empty() || interrupted_by_ != 0) {
        remove_unfinished_item();
        return;
    }
    finished_transfer_.reset();
    const TransferSettings settings{static_cast<guint>(options_.stall_timeout),
                                    actions_.stop_transfer, may_make_again()};
    transfer_ = std::make_unique<Transfer>(
        std::move(opened_), shown_name_, item_->import_uri.c_str(), target_.file_context(),
        target_.cds(), settings, [this](bool uploaded) { transfer_ended(uploaded); });
    if (presence_.away())
        transfer_->pause();
}

void Run::transfer_ended(bool uploaded)
{
    finished_transfer_ = std::move(transfer_);
    if (!uploaded) {
        if (!made_again(*finished_transfer_))
            remove_unfinished_item();
        return;
    }
    note_uploaded();
    file_over(true);
}

// An item without its file is of no use on the server, and a partial one
// is worse: it is indexed as if it were the file.
void Run::remove_unfinished_item()
{
    if (!actions_.destroy_object || item_->id.empty()) {
        file_over(false);
        return;
    }
    presence_.when_present([this] {
        removing_item_ = true;
        removal_ = std::make_unique<ItemRemoval>(target_.cds(), item_->id, shown_name_, [this] {
            removing_item_ = false;
            file_over(false);
        });
    });
}

void Run::file_over(bool uploaded)
{
    opened_.reset();
    item_.reset();
    made_again_ = false;
    queue_.file_over(uploaded);
    if (starting_) {
        next_file_due_ = true;
        return;
    }
    presence_.when_present([this] { begin_files(); });
}

ExitStatus Run::refuse_queued_files()
{
    queue_.fill(options_.files, options_.recursive);
    container_id_ = "0";
    begin_files();
    return loop_.status();
}
