// SPDX-License-Identifier: GPL-2.0-or-later
// Which LOCATIONs of announced root devices are fetched: HTTP URLs whose
// host the network context can reach.
#pragma once

#include <optional>
#include <set>
#include <string>

#include <gio/gio.h>
#include <libgupnp/gupnp.h>

// Why a device announced at this LOCATION cannot be followed on a network
// context of this address family; nothing when it can. A host name (not
// an address) is taken as reachable.
std::optional<std::string> location_refusal(const char *location, GSocketFamily family);

// The LOCATIONs refused on the contexts of a run, each said once.
class LocationCheck {
public:
    // Whether the device announced at this location on the context is
    // fetched; the first refusal of each location is one warning.
    bool accepts(GUPnPContext *context, const std::string &udn, const char *location);

private:
    std::set<std::string> said_;  // at most MOST_SAID
};
