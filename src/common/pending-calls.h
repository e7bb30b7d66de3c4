// SPDX-License-Identifier: GPL-2.0-or-later
// The asynchronous calls of one owner: each is given the owner's one
// GCancellable, which is cancelled when the owner goes or drops its calls.
// A callback that finishes with G_IO_ERROR_CANCELLED returns before it
// touches its owner, which may be gone.
#pragma once

#include "owned.h"

#include <gio/gio.h>

class PendingCalls {
public:
    PendingCalls() : cancellable_(g_cancellable_new()) {}
    ~PendingCalls() { g_cancellable_cancel(cancellable_.get()); }
    PendingCalls(const PendingCalls &) = delete;
    PendingCalls &operator=(const PendingCalls &) = delete;

    // What every call of the owner is given.
    GCancellable *cancellable() const { return cancellable_.get(); }
    // Cancels every call in flight; those made afterwards get a cancellable
    // of their own, which the owner holds in its place.
    void drop()
    {
        g_cancellable_cancel(cancellable_.get());
        cancellable_.reset(g_cancellable_new());
    }

private:
    Owned<GCancellable> cancellable_;
};

// Whether a call ended because its owner cancelled it.
inline bool cancelled(const GError *error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}
