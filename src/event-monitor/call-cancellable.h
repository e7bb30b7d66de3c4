// SPDX-License-Identifier: GPL-2.0-or-later
// The cancellable of one asynchronous call of an owner that holds one
// cancellable for all its calls: cancelled alone when the call is called
// off, and with the owner's when the owner goes.
#pragma once

#include <gio/gio.h>

#include "owned.h"

class CallCancellable {
public:
    explicit CallCancellable(GCancellable *owner);
    ~CallCancellable();
    CallCancellable(const CallCancellable &) = delete;
    CallCancellable &operator=(const CallCancellable &) = delete;

    GCancellable *get() const { return own_.get(); }
    void cancel() { g_cancellable_cancel(own_.get()); }

private:
    static void owner_cancelled_cb(GCancellable *owner, gpointer own);

    Owned<GCancellable> owner_;
    Owned<GCancellable> own_{g_cancellable_new()};
    gulong handler_ = 0;
};
