// SPDX-License-Identifier: GPL-2.0-or-later
// Choosing the destination container among the root's direct children.
#pragma once

#include <libgupnp/gupnp.h>

#include <functional>
#include <optional>
#include <string>

struct Destination {
    std::string id;
    std::string title;
};

// Browses the root container's children once and calls done with the
// automatic choice, or with nothing (the failure has been reported).
// Returns the ticket of the Browse.
guint search_container(GUPnPServiceProxy *cds, std::function<void(std::optional<Destination>)> done);
