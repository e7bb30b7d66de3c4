// SPDX-License-Identifier: GPL-2.0-or-later
// Looking for the target of -u, as an upload and a listing of its folders
// both do.
#include "target-lookup.h"

#include "bounded-fetch.h"
#include "error-report.h"
#include "terminal-text.h"

#include <glib/gi18n.h>
#include <utility>

void report_context_failure(const GError *error)
{
    report_error(_("Error creating the GUPnP context: %s"), one_line_text(error->message).c_str());
}

TargetLookup::TargetLookup(const Options &options, End end)
    : options_(options), end_(std::move(end)),
      udn_(options.target_udn != nullptr ? options.target_udn : "")
{
}

bool TargetLookup::start(std::function<void(GUPnPServiceProxy *)> available,
                         std::function<void()> gone, bool announce)
{
    TargetSearch::Events events = failure_events();
    events.available = std::move(available);
    events.gone = std::move(gone);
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
    if (search_->start(options_.interface_name, options_.family, &error))
        return true;
    report_context_failure(error);
    return false;
}

TargetSearch::Events TargetLookup::failure_events()
{
    TargetSearch::Events events;
    events.no_content_directory = [this] {
        // One that comes back without it is still away.
        if (cds_)
            return;
        report_error(_("MediaServer '%s' doesn't provide ContentDirectory service"),
                     one_line_text(udn_.c_str()).c_str());
        end_(ExitStatus::NO_SERVER);
    };
    // A description too large or too slow is that server's for good; what
    // else failed is fetched again as the server announces itself.
    events.undescribed = [this](const GError *error) {
        if (cds_ || !beyond_bounds(error)) {
            g_debug("No description of the target: %s", one_line_text(error->message).c_str());
            return;
        }
        report_error(_("Could not read the description of MediaServer %s: %s"),
                     one_line_text(udn_.c_str()).c_str(), one_line_text(error->message).c_str());
        end_(ExitStatus::NO_SERVER);
    };
    events.timed_out = [this] {
        report_error(_("No MediaServer with UDN %s answered on %s within %d s"),
                     one_line_text(udn_.c_str()).c_str(),
                     one_line_text(search_->interfaces()).c_str(), options_.search_timeout);
        end_(ExitStatus::NO_SERVER);
    };
    return events;
}

// What is shown from the first answer on is the server's own UDN, as it
// wrote it.
void TargetLookup::take(GUPnPServiceProxy *cds)
{
    if (!cds_) {
        const char *udn = gupnp_service_info_get_udn(GUPNP_SERVICE_INFO(cds));
        if (udn != nullptr)
            udn_ = udn;
    }
    cds_.reset(GUPNP_SERVICE_PROXY(g_object_ref(cds)));
}

bool TargetLookup::takes_uploads(const ServerActions &actions)
{
    if (actions.takes_uploads())
        return true;
    report_error(_("MediaServer %s does not accept uploads (its ContentDirectory has no "
                   "CreateObject or ImportResource)"),
                 one_line_text(udn_.c_str()).c_str());
    end_(ExitStatus::NO_SERVER);
    return false;
}

void TargetLookup::close()
{
    search_.reset();
    cds_.reset();
    context_.reset();
}
