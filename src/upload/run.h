// SPDX-License-Identifier: GPL-2.0-or-later
// One run of upnp-upload: everything it holds, and the order of its steps.
//
// An upload finds the target, reads which actions its ContentDirectory
// offers, settles the destination container, and then handles the files
// one after the other: CreateObject, the transfer, and DestroyObject for an
// item whose file did not arrive. Each step is handed its inputs and a
// completion; only the run knows what comes next.
#pragma once

#include "container-index.h"
#include "container-tree.h"
#include "destination-choice.h"
#include "didl.h"
#include "discovery.h"
#include "exit-status.h"
#include "file-queue.h"
#include "file-server.h"
#include "item-creation.h"
#include "item-removal.h"
#include "options.h"
#include "owned.h"
#include "pending-calls.h"
#include "refusal-hint.h"
#include "run-loop.h"
#include "server-actions.h"
#include "target-lookup.h"
#include "target-presence.h"
#include "transfer.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// How long a run that is asked to stop waits for the server to stop the
// transfer and remove the unfinished item.
constexpr guint WIND_DOWN_SECONDS = 5;

class Run {
public:
    explicit Run(const Options &options);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Runs the upload to its end.
    ExitStatus execute();
    // The signal (SIGINT, SIGTERM, SIGHUP) that stopped the run, or 0: the
    // process is to end as killed by it.
    int stopped_by() const { return interrupted_by_; }

    // Handles the queued files in order into the given container, without
    // a server: every file must be refused before anything is sent. For
    // the unit tests of the next-file loop.
    ExitStatus refuse_queued_files();

private:
    ExitStatus upload();
    ExitStatus summed_up();
    void end(ExitStatus status) { loop_.end(status); }
    void close_upload();

    // The target and its coming and going.
    void target_found(GUPnPServiceProxy *cds);
    void actions_read(const ServerActions &actions);
    void target_gone();
    void target_back(GUPnPServiceProxy *cds);
    void target_lost();
    void give_up_files_left();

    // A request to stop (interruption.cxx): the file in hand wound down on
    // the server, the rest not started, within WIND_DOWN_SECONDS; a second
    // request ends the run at once.
    void interrupt(int signum);
    static gboolean wind_down_over_cb(gpointer data);
    // The server holds, or is making, an item of the file in hand.
    bool item_in_hand() const;

    // The destination, then the files.
    void choose_container();
    void begin_files();
    void start_file(const QueuedFile &file);
    bool destination_settled(const QueuedFile &file, const char *upnp_class);
    void create_file_item();

    // Where the file in hand goes below its destination, and whether it is
    // there already (file-placement.cxx).
    std::optional<Destination> tree_top_in_use(const QueuedFile &file) const;
    void note_tree_top(const QueuedFile &file, const Destination &chosen);
    void place_file(const QueuedFile &file);
    void look_for_copy();
    void copy_looked_for(const ContainerContents *contents);
    void skip_file();
    void note_uploaded();
    std::set<std::string> wanted_titles() const;
    bool may_make_again() const;
    bool made_again(const Transfer &ended);
    void item_created(ItemCreated created);
    void transfer_ended(bool uploaded);
    void remove_unfinished_item();
    void file_over(bool uploaded);

    const Options &options_;
    FileQueue queue_;
    RunLoop loop_;
    int interrupted_by_ = 0;
    guint wind_down_timer_ = 0;

    // The target, the network it answered on and its ContentDirectory.
    TargetLookup target_;
    ServerActions actions_;
    TargetPresence presence_{[this] { target_lost(); }};
    // The calls of the steps, other than the transfer's own.
    PendingCalls calls_;
    // The step in flight is the CreateObject of the file in hand.
    bool creating_item_ = false;
    // The step in flight removes an item (of the file in hand, or one the
    // server dropped before it is made again).
    bool removing_item_ = false;
    std::unique_ptr<ItemRemoval> removal_;

    // The destination of the file in hand; the given one for every file
    // when the automatic choice is not made.
    std::string container_id_;
    std::optional<RunDestinations> automatic_;
    RefusalHint hint_;
    // The automatic choice for each folder named, made for its first file.
    std::map<std::size_t, Destination> tree_tops_;
    std::unique_ptr<ContainerIndex> index_;
    std::unique_ptr<ContainerTree> tree_;
    // The file in hand's type, class, item title and size.
    std::string mime_type_;
    const char *upnp_class_ = nullptr;
    std::string item_title_;
    guint64 file_size_ = 0;
    // Files left out as on the server already (--skip-existing).
    guint already_there_ = 0;
    // The file in hand's item has been made a second time.
    bool made_again_ = false;
    bool any_container_noted_ = false;
    std::unique_ptr<HostedFile> opened_;
    std::optional<NewItem> item_;
    std::string shown_name_;
    std::unique_ptr<Transfer> transfer_;
    // A finished transfer, kept until the next: its completion is still on
    // the stack when it ends.
    std::unique_ptr<Transfer> finished_transfer_;

    // A file refused before anything was sent ends inside start_file; that
    // only marks the next file as due, and the loop in begin_files takes
    // it, so the stack does not grow per refused file.
    bool starting_ = false;
    bool next_file_due_ = false;
};
