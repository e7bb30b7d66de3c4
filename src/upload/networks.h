// SPDX-License-Identifier: GPL-2.0-or-later
// The networks a run searches: the addresses of the interface of
// --interface, or every network of the machine as GUPnP's context manager
// reports them, on the families chosen.
#pragma once

#include "owned.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <string>
#include <vector>

class Networks {
public:
    using ContextAdded = std::function<void(GUPnPContext *context)>;
    using ContextRemoved = std::function<void(GUPnPContext *context)>;

    Networks() = default;
    ~Networks();
    Networks(const Networks &) = delete;
    Networks &operator=(const Networks &) = delete;

    // With an interface, a context on each of its addresses of family
    // (G_SOCKET_FAMILY_INVALID: of both) is made at once and handed to
    // added before this returns (false with the error when none can be
    // made); without, every context the manager reports on the family is,
    // as it comes.
    bool start(const char *interface_name, GSocketFamily family, ContextAdded added,
               ContextRemoved removed, GError **error);
    // The interfaces searched so far, each once, joined by ", ".
    std::string names() const;
    // The context whose address files are offered at to a server found on
    // context: for a link-local IPv6 one, that of a global or unique-local
    // address of the same interface where there is one, since a link-local
    // URL reaches a peer without the zone it needs to connect (Rygel cannot
    // fetch one); else context itself.
    GUPnPContext *file_context(GUPnPContext *context) const;

private:
    static void context_available_cb(GUPnPContextManager *manager, GUPnPContext *context,
                                     gpointer data);
    static void context_unavailable_cb(GUPnPContextManager *manager, GUPnPContext *context,
                                       gpointer data);

    Owned<GUPnPContextManager> manager_;
    std::vector<Owned<GUPnPContext>> contexts_;
    ContextAdded added_;
    ContextRemoved removed_;
};
