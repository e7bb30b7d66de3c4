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

void report_context_failure(const GError *error)
{
    report_error(_("Error creating the GUPnP context: %s"), one_line_text(error->message).c_str());
}

}  // namespace

Run::Run(const Options &options)
    : options_(options), target_udn_(options.target_udn != nullptr ? options.target_udn : "")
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
    return options_.list ? list() : upload();
}

// The search on the networks of the run; announce: the network the target
// answered on is named on standard output.
bool Run::search_started(TargetSearch::Events events, bool announce)
{
    search_ = std::make_unique<ServerSearch>(
        options_.target_udn, static_cast<guint>(options_.search_timeout), std::move(events),
        [this, announce](GUPnPContext *context) {
            context_.reset(GUPNP_CONTEXT(g_object_ref(context)));
            if (announce)
                g_print(_("UPnP context created for interface %s (%s)\n"),
                        gssdp_client_get_interface(GSSDP_CLIENT(context)),
                        gssdp_client_get_host_ip(GSSDP_CLIENT(context)));
        });
    g_autoptr(GError) error = nullptr;
    if (search_->start(options_.interface_name, &error))
        return true;
    report_context_failure(error);
    return false;
}

void Run::run_main_loop()
{
    if (over_)
        return;
    main_loop_.reset(g_main_loop_new(nullptr, FALSE));
    g_main_loop_run(main_loop_.get());
}

void Run::end(ExitStatus status)
{
    if (over_)
        return;
    over_ = true;
    status_ = status;
    if (main_loop_)
        g_main_loop_quit(main_loop_.get());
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
    destination_list_.reset();
    server_list_.reset();
    search_.reset();
    cds_.reset();
    context_.reset();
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
    if (!search_started(upload_events(), true))
        return ExitStatus::CONTEXT_FAILED;
    run_main_loop();
    close_upload();
    return summed_up();
}

// The closing lines of an upload, and its status: a folder that could not
// be read leaves files unknown in number behind, so it fails the run too.
ExitStatus Run::summed_up()
{
    // Nothing of the run reached the server.
    if (status_ == ExitStatus::NO_SERVER)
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
    if ((not_uploaded != 0 || unread_folders != 0) && status_ == ExitStatus::UPLOADED)
        status_ = ExitStatus::NOT_UPLOADED;
    return status_;
}

ExitStatus Run::list()
{
    if (options_.target_udn == nullptr) {
        const auto seconds = options_.search_timeout > 0
                                 ? static_cast<guint>(options_.search_timeout)
                                 : DEFAULT_LIST_SECONDS;
        server_list_ = std::make_unique<ServerList>(seconds, [this](bool found) {
            end(found ? ExitStatus::UPLOADED : ExitStatus::NO_SERVER);
        });
        g_autoptr(GError) error = nullptr;
        if (!server_list_->start(options_.interface_name, &error)) {
            report_context_failure(error);
            return ExitStatus::CONTEXT_FAILED;
        }
    } else {
        TargetSearch::Events events = upload_events();
        events.available = [this](GUPnPServiceProxy *cds) {
            // The walk keeps the proxy it started with.
            if (cds_)
                return;
            take_target_udn(cds);
            cds_.reset(GUPNP_SERVICE_PROXY(g_object_ref(cds)));
            read_server_actions(
                GUPNP_SERVICE_INFO(cds), calls_.cancellable(), [this](ServerActions actions) {
                    if (!takes_uploads(actions))
                        return;
                    destination_list_ = std::make_unique<DestinationList>(
                        cds_.get(), target_udn_.c_str(), is_rygel(search_->target_model()),
                        ListMode::PRINTED, [this](ListedFolders folders) {
                            end(folders == ListedFolders::SOME ? ExitStatus::UPLOADED
                                                               : ExitStatus::NOT_UPLOADED);
                        });
                });
        };
        events.gone = [] {};
        if (!search_started(std::move(events), false))
            return ExitStatus::CONTEXT_FAILED;
    }
    run_main_loop();
    close_upload();
    return status_;
}

TargetSearch::Events Run::upload_events()
{
    TargetSearch::Events events;
    events.available = [this](GUPnPServiceProxy *cds) {
        if (cds_)
            target_back(cds);
        else
            target_found(cds);
    };
    events.no_content_directory = [this] {
        // One that comes back without it is still away.
        if (cds_)
            return;
        report_error(_("MediaServer '%s' doesn't provide ContentDirectory service"),
                     one_line_text(target_udn_.c_str()).c_str());
        end(ExitStatus::NO_SERVER);
    };
    // A description too large or too slow is that server's for good; what
    // else failed is fetched again as the server announces itself.
    events.undescribed = [this](const GError *error) {
        if (cds_ || !beyond_bounds(error)) {
            g_debug("No description of the target: %s", one_line_text(error->message).c_str());
            return;
        }
        report_error(_("Could not read the description of MediaServer %s: %s"),
                     one_line_text(target_udn_.c_str()).c_str(),
                     one_line_text(error->message).c_str());
        end(ExitStatus::NO_SERVER);
    };
    events.gone = [this] { target_gone(); };
    events.timed_out = [this] {
        report_error(_("No MediaServer with UDN %s answered on %s within %d s"),
                     one_line_text(target_udn_.c_str()).c_str(),
                     one_line_text(search_->interfaces()).c_str(), options_.search_timeout);
        end(ExitStatus::NO_SERVER);
    };
    return events;
}

// What is shown from now on is the server's own UDN, as it wrote it.
void Run::take_target_udn(GUPnPServiceProxy *cds)
{
    const char *udn = gupnp_service_info_get_udn(GUPNP_SERVICE_INFO(cds));
    if (udn != nullptr)
        target_udn_ = udn;
}

void Run::target_found(GUPnPServiceProxy *cds)
{
    take_target_udn(cds);
    hint_.note_rygel(is_rygel(search_->target_model()));
    cds_.reset(GUPNP_SERVICE_PROXY(g_object_ref(cds)));
    read_server_actions(GUPNP_SERVICE_INFO(cds), calls_.cancellable(),
                        [this](ServerActions actions) { actions_read(actions); });
}

// Whether the server takes uploads at all; it is said when not, and the
// run ends.
bool Run::takes_uploads(const ServerActions &actions)
{
    if (actions.takes_uploads())
        return true;
    report_error(_("MediaServer %s does not accept uploads (its ContentDirectory has no "
                   "CreateObject or ImportResource)"),
                 one_line_text(target_udn_.c_str()).c_str());
    end(ExitStatus::NO_SERVER);
    return false;
}

void Run::actions_read(const ServerActions &actions)
{
    actions_ = actions;
    if (!takes_uploads(actions_))
        return;
    presence_.when_present([this] { choose_container(); });
}

// A server that restarts, or sends its start-up goodbyes after answering
// the search, is back soon: the run waits for it.
void Run::target_gone()
{
    if (over_ || !presence_.gone())
        return;
    g_debug("The MediaServer said goodbye; waiting for it to come back");
    if (transfer_)
        transfer_->pause();
}

void Run::target_back(GUPnPServiceProxy *cds)
{
    cds_.reset(GUPNP_SERVICE_PROXY(g_object_ref(cds)));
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
    report_error(_("MediaServer %s left the network"), one_line_text(target_udn_.c_str()).c_str());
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
    browse_root(cds_.get(), calls_.cancellable(), [this](std::optional<RootChildren> root) {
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
    create_item(cds_.get(), request, calls_.cancellable(), [this](ItemCreated created) {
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
        hint_.after_refusal(target_udn_.c_str(), container_id_, created.reason);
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
        std::move(opened_), shown_name_, item_->import_uri.c_str(), context_.get(), cds_.get(),
        settings, [this](bool uploaded) { transfer_ended(uploaded); });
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
        removal_ = std::make_unique<ItemRemoval>(cds_.get(), item_->id, shown_name_, [this] {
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
    return status_;
}
