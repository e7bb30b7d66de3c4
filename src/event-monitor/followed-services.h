// SPDX-License-Identifier: GPL-2.0-or-later
// Which services of a root device the monitor follows.
#pragma once

#include <memory>
#include <vector>

#include <libgupnp/gupnp.h>

#include "followed-device.h"
#include "options.h"
#include "wanted-watch.h"

// The services to follow: the root device's own and, with --embedded, those
// of its embedded devices, as far as the command line selects them; each
// device and service it selects is told to the watch.
std::vector<std::unique_ptr<FollowedService>>
list_followed_services(GUPnPDeviceInfo *root, const Options &options, WantedWatch &watch);
