// SPDX-License-Identifier: GPL-2.0-or-later
// Which actions the target's ContentDirectory offers, from its service
// description.
#pragma once

#include <libgupnp/gupnp.h>

#include <functional>

struct ServerActions {
    // Whether the description could be read at all. Without it uploads are
    // tried and nothing is sent that the server may not know.
    bool known = false;
    bool create_object = false;
    bool import_resource = false;
    bool destroy_object = false;
    bool stop_transfer = false;

    bool takes_uploads() const { return !known || (create_object && import_resource); }
};

// Reads the ContentDirectory's description; returns the ticket of the read.
guint read_server_actions(GUPnPServiceProxy *cds, std::function<void(ServerActions)> done);

// Whether an introspected ContentDirectory offers both CreateObject and
// ImportResource.
bool offers_uploads(GUPnPServiceIntrospection *introspection);
