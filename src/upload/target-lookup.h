// SPDX-License-Identifier: GPL-2.0-or-later
// Looking for the target of -u, as an upload and a listing of its folders
// both do: the search on the networks of the run, the server's own UDN
// once it answers, and what ends the search for good (no ContentDirectory,
// a description past its bounds, no answer in time, no uploads at all),
// each said on standard error.
#pragma once

#include "exit-status.h"
#include "options.h"
#include "owned.h"
#include "server-actions.h"
#include "server-search.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <memory>
#include <string>

class TargetLookup {
public:
    using End = std::function<void(ExitStatus)>;

    // end is called with NO_SERVER once the search fails for good.
    TargetLookup(const Options &options, End end);
    TargetLookup(const TargetLookup &) = delete;
    TargetLookup &operator=(const TargetLookup &) = delete;

    // Searches; available comes for the first answer and each return,
    // gone for each goodbye. announce: the network the target answered on
    // is named on standard output. false when no context could be made
    // (said).
    bool start(std::function<void(GUPnPServiceProxy *cds)> available, std::function<void()> gone,
               bool announce);
    // The target as shown: as given, then as the server writes its UDN.
    const std::string &udn() const { return udn_; }
    // The network the target answered on, and its ContentDirectory; nullptr
    // before.
    GUPnPContext *context() const { return context_.get(); }
    // Where the files are offered from: the network's context, or one of a
    // global or unique-local address beside a link-local one; nullptr
    // before.
    GUPnPContext *file_context() const
    {
        return search_ && context_ ? search_->file_context(context_.get()) : nullptr;
    }
    GUPnPServiceProxy *cds() const { return cds_.get(); }
    // The target's model name, once it was found.
    std::string model() const { return search_ ? search_->target_model() : ""; }
    // The ContentDirectory to talk to from now on; the first names the UDN
    // shown.
    void take(GUPnPServiceProxy *cds);
    // Whether the server takes uploads at all; said, and the end made, when
    // not.
    bool takes_uploads(const ServerActions &actions);
    // The search, the ContentDirectory and the network go, in that order.
    void close();

private:
    TargetSearch::Events failure_events();

    const Options &options_;
    End end_;
    std::string udn_;
    std::unique_ptr<ServerSearch> search_;
    Owned<GUPnPServiceProxy> cds_;
    Owned<GUPnPContext> context_;
};

// Says that no GUPnP context could be made.
void report_context_failure(const GError *error);
