// SPDX-License-Identifier: GPL-2.0-or-later
// The cancellable of one asynchronous call, cancelled with its owner's.
#include "call-cancellable.h"

CallCancellable::CallCancellable(GCancellable *owner) : owner_(G_CANCELLABLE(g_object_ref(owner)))
{
    // Called at once if the owner's is cancelled already.
    handler_ = g_cancellable_connect(owner, G_CALLBACK(owner_cancelled_cb), own_.get(), nullptr);
}

CallCancellable::~CallCancellable()
{
    g_cancellable_disconnect(owner_.get(), handler_);
}

void CallCancellable::owner_cancelled_cb(GCancellable *, gpointer own)
{
    g_cancellable_cancel(G_CANCELLABLE(own));
}
