// SPDX-License-Identifier: GPL-2.0-or-later
// Removing an item whose file did not arrive (DestroyObject), so that no
// empty or partial item stays on the server.
#pragma once

#include "owned.h"
#include "pending-calls.h"

#include <libgupnp/gupnp.h>

#include <functional>
#include <string>

// One item removed: DestroyObject sent at once, and again each second
// while descriptors are short; a refusal is reported unless quiet. Its
// calls and its retry end when it goes.
class ItemRemoval {
public:
    // done runs once the removal is over, whatever became of the item; it
    // may destroy the removal.
    ItemRemoval(GUPnPServiceProxy *cds, std::string object_id, std::string shown_name,
                std::function<void()> done, bool quiet = false);
    ~ItemRemoval();
    ItemRemoval(const ItemRemoval &) = delete;
    ItemRemoval &operator=(const ItemRemoval &) = delete;

private:
    static gboolean retry_cb(gpointer data);
    void send();
    void answered(const GError *error);

    Owned<GUPnPServiceProxy> cds_;
    std::string object_id_;
    std::string shown_name_;
    std::function<void()> done_;
    // A refusal is no news to the user.
    bool quiet_;
    guint tries_ = 0;
    guint retry_ = 0;
    PendingCalls calls_;
};
