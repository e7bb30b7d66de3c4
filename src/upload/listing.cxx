// SPDX-License-Identifier: GPL-2.0-or-later
// --list: the MediaServers on the network, or with -u the folders of one
// and whether they take new items.
#include "listing.h"

#include "refusal-hint.h"
#include "report.h"
#include "server-actions.h"
#include "stop-signals.h"

Listing::Listing(const Options &options)
    : options_(options), target_(options, [this](ExitStatus status) { loop_.end(status); })
{
}

Listing::~Listing()
{
    close();
}

ExitStatus Listing::execute()
{
    route_library_messages();
    // A listing asked to stop ends at once; nothing on the server is its.
    const StopSignals stop_signals([this](int signum) {
        if (loop_.over())
            return;
        stopped_by_ = signum;
        loop_.end(ExitStatus::NOT_UPLOADED);
    });
    return options_.target_udn == nullptr ? list_servers() : list_folders();
}

ExitStatus Listing::list_servers()
{
    const auto seconds = options_.search_timeout > 0 ? static_cast<guint>(options_.search_timeout)
                                                     : DEFAULT_LIST_SECONDS;
    server_list_ = std::make_unique<ServerList>(seconds, [this](bool found) {
        loop_.end(found ? ExitStatus::UPLOADED : ExitStatus::NO_SERVER);
    });
    g_autoptr(GError) error = nullptr;
    if (!server_list_->start(options_.interface_name, options_.family, &error)) {
        report_context_failure(error);
        return ExitStatus::CONTEXT_FAILED;
    }
    loop_.run();
    close();
    return loop_.status();
}

ExitStatus Listing::list_folders()
{
    if (!target_.start([this](GUPnPServiceProxy *cds) { target_found(cds); }, [] {}, false))
        return ExitStatus::CONTEXT_FAILED;
    loop_.run();
    close();
    return loop_.status();
}

// The walk keeps the proxy it started with.
void Listing::target_found(GUPnPServiceProxy *cds)
{
    if (target_.cds() != nullptr)
        return;
    target_.take(cds);
    read_server_actions(
        GUPNP_SERVICE_INFO(cds), calls_.cancellable(), [this](ServerActions actions) {
            if (!target_.takes_uploads(actions))
                return;
            destination_list_ = std::make_unique<DestinationList>(
                target_.cds(), target_.udn().c_str(), is_rygel(target_.model()), ListMode::PRINTED,
                [this](ListedFolders folders) {
                    loop_.end(folders == ListedFolders::SOME ? ExitStatus::UPLOADED
                                                             : ExitStatus::NOT_UPLOADED);
                });
        });
}

// Everything of the listing goes before the network.
void Listing::close()
{
    calls_.drop();
    destination_list_.reset();
    server_list_.reset();
    target_.close();
}
