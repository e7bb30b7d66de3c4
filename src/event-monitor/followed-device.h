// SPDX-License-Identifier: GPL-2.0-or-later
// What the monitor holds of each followed root device, in one place: its
// proxy, its services, and each service's subscription with everything
// that belongs to it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libgupnp/gupnp.h>

#include "device-life.h"
#include "event-lines.h"
#include "event-receiver.h"
#include "owned.h"

class Subscriptions;

// A service's subscription, from its first SUBSCRIBE to its UNSUBSCRIBE.
struct Subscription {
    Subscriptions *owner = nullptr;  // while tracked
    // Where its SUBSCRIBEs go.
    std::string url;
    // Callback path of its latest SUBSCRIBE: where its NOTIFYs arrive.
    std::string path;
    // The callback's host, as the latest SUBSCRIBE named it.
    std::string callback_host;
    // Of the live subscription; empty while there is none.
    std::string sid;
    // SUBSCRIBEs in flight (that may tell a SID).
    int unanswered = 0;
    // NOTIFYs that overtook the answer to their SUBSCRIBE, which tells the
    // SID: read, not yet answered.
    std::vector<PendingRequest> held;

    guint64 request = 0;      // the SUBSCRIBE or renewal in flight, if any
    guint retry_delay_s = 0;  // of the next retry; 0 while nothing was lost
    guint retry_source = 0;
    guint renewal_source = 0;
    bool retrying = false;   // a SUBSCRIBE after a loss awaits its answer
    gint64 answered_us = 0;  // monotonic: when the device last granted it
};

struct FollowedService {
    Owned<GUPnPServiceProxy> proxy;
    // Of the (root or embedded) device that lists it, if it has one.
    std::optional<std::string> device_name;
    Subscription subscription;
    // Once introspected: what its event lines need, shared with the
    // messages still being printed.
    std::shared_ptr<EventLines> lines;
};

struct FollowedDevice {
    std::string udn;
    std::string location;
    guint64 appearance = 0;  // tells a device that came back from its earlier self
    // Followed on another context of its network (the family or address it
    // answered on first): this one only waits to take over.
    bool standby = false;
    Owned<GUPnPDeviceProxy> proxy;  // none until its description has come
    std::vector<std::unique_ptr<FollowedService>> services;
    // What its announcements said of its boot and configuration.
    DeviceIds ids;

    // Its description fetch: the one under way, if any, is the last
    // numbered; one that failed is tried again after a pause.
    guint64 fetch_number = 0;
    bool fetching = false;
    guint fetch_pause_s = 0;  // 0 while none failed
    guint fetch_retry_source = 0;
    gint64 fetched_us = 0;  // monotonic: when the last fetch began

    FollowedDevice() = default;
    ~FollowedDevice() { g_clear_handle_id(&fetch_retry_source, g_source_remove); }
    FollowedDevice(const FollowedDevice &) = delete;
    FollowedDevice &operator=(const FollowedDevice &) = delete;
};
