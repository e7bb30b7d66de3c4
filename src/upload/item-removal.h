// SPDX-License-Identifier: GPL-2.0-or-later
// Removing an item whose file did not arrive (DestroyObject), so that no
// empty or partial item stays on the server.
#pragma once

#include <libgupnp/gupnp.h>

#include <functional>
#include <string>

// Sends DestroyObject for the item; a refusal is reported unless quiet.
// Returns the ticket of the call.
guint remove_item(GUPnPServiceProxy *cds, const std::string &object_id,
                  const std::string &shown_name, std::function<void()> done, bool quiet = false);
