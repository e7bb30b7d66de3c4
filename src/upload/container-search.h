// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the root container's children, among which the destinations are
// chosen.
#pragma once

#include "destination-choice.h"
#include "soap-call.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <optional>
#include <string>

constexpr char ROOT_CONTAINER_ID[] = "0";

// The arguments of a Browse for the direct children of a container, from
// the child at start on, all that the server gives.
SoapArguments browse_arguments(const std::string &container_id, guint start);

// Browses the root container's children once and calls done with them, or
// with nothing (the failure has been reported). Returns the ticket of the
// Browse.
guint browse_root(GUPnPServiceProxy *cds, std::function<void(std::optional<RootChildren>)> done);
