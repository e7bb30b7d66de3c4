// SPDX-License-Identifier: GPL-2.0-or-later
// --list: the MediaServers on the network, or with -u the folders of one
// and whether they take new items.
#pragma once

#include "destination-list.h"
#include "exit-status.h"
#include "options.h"
#include "pending-calls.h"
#include "run-loop.h"
#include "server-list.h"
#include "target-lookup.h"

#include <memory>

class Listing {
public:
    explicit Listing(const Options &options);
    ~Listing();
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    // Lists to the end.
    ExitStatus execute();
    // The signal (SIGINT, SIGTERM, SIGHUP) that stopped the listing, or 0:
    // the process is to end as killed by it.
    int stopped_by() const { return stopped_by_; }

private:
    ExitStatus list_servers();
    ExitStatus list_folders();
    void target_found(GUPnPServiceProxy *cds);
    void close();

    const Options &options_;
    RunLoop loop_;
    int stopped_by_ = 0;
    TargetLookup target_;
    PendingCalls calls_;
    std::unique_ptr<ServerList> server_list_;
    std::unique_ptr<DestinationList> destination_list_;
};
