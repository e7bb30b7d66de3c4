// SPDX-License-Identifier: GPL-2.0-or-later
// Finding the target MediaServer by its UDN, and following it while it
// leaves and comes back.
#include "discovery.h"

#include "named-source.h"
#include "udn.h"

#include <libsoup/soup.h>

#include <string_view>
#include <utility>

namespace {

constexpr char CDS_SERVICE_TYPE[] = "urn:schemas-upnp-org:service:ContentDirectory";
// How long the browser has to report a device that was heard again.
constexpr guint RETURN_GRACE_MS = 1000;
// How long the browser has to report the target once it announced itself.
constexpr guint FOUND_GRACE_MS = 3000;

}  // namespace

TargetSearch::TargetSearch(GUPnPContext *context, const char *udn, Events events)
    // Devices compare a UDN search target byte for byte, and announce their
    // UDN in the case they like: the search is for MediaServers, and the
    // target is told apart by its UDN in any case.
    : context_(context), udn_(udn), events_(std::move(events))
{
    g_signal_connect(context, "message-received", G_CALLBACK(message_received_cb), this);
    ServerBrowser::Events browsed;
    browsed.available = [this](GUPnPDeviceProxy *proxy) { device_proxy_available(proxy); };
    // Only the target's leaving counts, as only the target is taken.
    browsed.unavailable = [this](const char *udn) {
        if (is_target(udn))
            leave(false);
    };
    browsed.undescribed = [this](const char *udn, const char *, const GError *error) {
        if (is_target(udn))
            events_.undescribed(error);
    };
    browser_ = std::make_unique<ServerBrowser>(context, std::move(browsed));
}

TargetSearch::~TargetSearch()
{
    if (grace_id_ != 0)
        g_source_remove(grace_id_);
    g_signal_handlers_disconnect_by_data(context_, this);
    browser_.reset();
    g_clear_object(&cds_);
}

// Every MediaServer is reported; only the device with this UDN is the target.
bool TargetSearch::is_target(const char *udn) const
{
    return udn != nullptr && same_udn(udn_, udn);
}

void TargetSearch::device_proxy_available(GUPnPDeviceProxy *proxy)
{
    if (!is_target(gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy))))
        return;

    auto *cds = GUPNP_SERVICE_PROXY(
        gupnp_device_info_get_service(GUPNP_DEVICE_INFO(proxy), CDS_SERVICE_TYPE));
    if (cds == nullptr) {
        events_.no_content_directory();
        return;
    }
    if (cds_ == nullptr && grace_id_ != 0)
        g_source_remove(std::exchange(grace_id_, 0));
    g_autofree char *model = gupnp_device_info_get_model_name(GUPNP_DEVICE_INFO(proxy));
    model_name_ = model != nullptr ? model : "";
    g_clear_object(&cds_);
    cds_ = cds;
    // A device is also reported back from an answer to a search after its
    // goodbye, with no announcement heard from it since: that one waits
    // for its alive, as the answer may have been sent before the goodbye.
    held_back_ = away_ && said_goodbye_ && !heard_since_gone_;
    if (held_back_)
        return;
    come_back();
}

void TargetSearch::come_back()
{
    away_ = false;
    said_goodbye_ = false;
    held_back_ = false;
    if (grace_id_ != 0)
        g_source_remove(std::exchange(grace_id_, 0));
    events_.available(cds_);
}

bool TargetSearch::names_target(const char *usn) const
{
    if (usn == nullptr)
        return false;
    const std::string_view named(usn);
    return same_udn(udn_, named.substr(0, named.find("::")));
}

// Every SSDP message the context takes in: the target's goodbyes, and its
// alive announcements after it left, which mean it is really there again.
void TargetSearch::message_received_cb(GSSDPClient *, const char *, gushort, int type,
                                       SoupMessageHeaders *headers, gpointer data)
{
    auto *self = static_cast<TargetSearch *>(data);
    constexpr int ANNOUNCEMENT = 2;
    if (headers == nullptr || type != ANNOUNCEMENT ||
        !self->names_target(soup_message_headers_get_one(headers, "USN")))
        return;
    if (self->cds_ == nullptr) {
        self->expect_found();
        return;
    }
    // The browser does not always report a goodbye once it has taken a
    // device back: it is heard here too.
    const char *kind = soup_message_headers_get_one(headers, "NTS");
    if (g_strcmp0(kind, "ssdp:byebye") == 0) {
        self->leave(true);
        return;
    }
    // Only an announcement tells that it is there now: an answer to a
    // search may have been sent before the goodbye.
    if (!self->away_ || g_strcmp0(kind, "ssdp:alive") != 0)
        return;
    self->heard_since_gone_ = true;
    if (self->held_back_) {
        self->come_back();
        return;
    }
    // Usually the browser brings it back now, with a new proxy; one that
    // thinks it never left does not, and its proxy is taken after a while.
    if (self->grace_id_ == 0)
        self->grace_id_ =
            named_source(g_timeout_add(RETURN_GRACE_MS, grace_over_cb, self), "return-grace");
}

void TargetSearch::leave(bool said_goodbye)
{
    if (said_goodbye) {
        said_goodbye_ = true;
        heard_since_gone_ = false;
    }
    if (away_)
        return;
    away_ = true;
    heard_since_gone_ = false;
    events_.gone();
}

// An announcement that crosses its own goodbyes (as a server sends them
// on start) can leave the browser sure that it knows a device it never
// described, and a description that failed is not fetched again while the
// device is known. When the target announces itself and is still not
// reported after a while, the search starts afresh.
void TargetSearch::expect_found()
{
    if (grace_id_ == 0)
        grace_id_ =
            named_source(g_timeout_add(FOUND_GRACE_MS, found_grace_over_cb, this), "found-grace");
}

gboolean TargetSearch::found_grace_over_cb(gpointer data)
{
    auto *self = static_cast<TargetSearch *>(data);
    self->grace_id_ = 0;
    if (self->cds_ == nullptr && !self->browser_->describing(self->udn_.c_str())) {
        g_debug("The target announced itself but was not reported: searching again");
        self->browser_->search_again();
    }
    return G_SOURCE_REMOVE;
}

gboolean TargetSearch::grace_over_cb(gpointer data)
{
    auto *self = static_cast<TargetSearch *>(data);
    self->grace_id_ = 0;
    if (self->away_ && self->cds_ != nullptr)
        self->come_back();
    return G_SOURCE_REMOVE;
}
