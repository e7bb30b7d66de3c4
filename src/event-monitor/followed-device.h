// SPDX-License-Identifier: GPL-2.0-or-later
// What the monitor holds of each followed root device, in one place: its
// proxy, its services, and each service's subscription with its retries.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libgupnp/gupnp.h>

#include "owned.h"

// A service's subscription: switched on once the service can print, taken
// up again when lost.
struct Subscription {
    gulong lost_handler = 0;
    guint retry_delay_s = 0;  // of the next retry; 0 while nothing was lost
    guint retry_source = 0;
    bool retrying = false;    // a SUBSCRIBE after a loss awaits its answer
};

struct FollowedService {
    Owned<GUPnPServiceProxy> proxy;
    // Of the (root or embedded) device that lists it, if it has one.
    std::optional<std::string> device_name;
    Subscription subscription;
};

struct FollowedDevice {
    std::string udn;
    std::string location;
    guint64 appearance = 0;         // tells a device that came back from its earlier self
    Owned<GUPnPDeviceProxy> proxy;  // none while its description is on its way
    std::vector<std::unique_ptr<FollowedService>> services;
};

// The record of a service proxy, while its device is followed.
FollowedService *followed_service(GUPnPServiceProxy *proxy);

// Every followed service, of every device on every network.
void for_each_followed_service(const std::function<void(FollowedService &)> &visit);
