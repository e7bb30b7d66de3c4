// SPDX-License-Identifier: GPL-2.0-or-later
// Creating the item for one file on the MediaServer (CreateObject).
#pragma once

#include "didl.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <optional>
#include <string>

struct ItemRequest {
    const char *path;
    // The file as its lines name it.
    const char *shown_name;
    // nullptr: titled after the file.
    const char *title;
    const char *container_id;
    const char *mime_type;
    const char *upnp_class;
};

struct ItemCreated {
    // Set when the server made an item, even one without an import URI.
    std::optional<NewItem> item;
    // The server refused the item (a SOAP fault or a transport error).
    bool refused = false;
    // Why, in the server's words, when it refused.
    std::string reason{};
};

// Sends CreateObject for the file; done learns what became of it, every
// failure already reported; done runs at once when nothing can be sent,
// and not at all when the call is cancelled.
void create_item(GUPnPServiceProxy *cds, const ItemRequest &request, GCancellable *cancellable,
                 std::function<void(ItemCreated)> done);
