// SPDX-License-Identifier: GPL-2.0-or-later
// Which actions the target's ContentDirectory offers, from its service
// description.
#pragma once

#include <libgupnp/gupnp.h>

#include <functional>
#include <string>

struct ServerActions {
    // Whether the description could be read at all. Without it uploads are
    // tried and nothing is sent that the server may not know.
    bool known = false;
    bool create_object = false;
    bool import_resource = false;
    bool destroy_object = false;
    bool stop_transfer = false;

    // Why it could not be read, when not known.
    std::string unknown_why;

    bool offers_uploads() const { return create_object && import_resource; }
    bool takes_uploads() const { return !known || offers_uploads(); }
};

// Reads the ContentDirectory's description, within the bounds of a
// description; done is not called when the read is cancelled.
void read_server_actions(GUPnPServiceInfo *cds, GCancellable *cancellable,
                         std::function<void(ServerActions)> done);
