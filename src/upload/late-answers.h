// SPDX-License-Identifier: GPL-2.0-or-later
// Asynchronous calls whose answers may come after whoever asked has gone:
// each completion is held under a ticket (a serial number), and an answer
// whose ticket has been dropped finds nothing and does nothing.
#pragma once

#include <libgupnp/gupnp.h>

#include <functional>

using AsyncDone = std::function<void(GObject *source, GAsyncResult *result)>;

// Holds done under a new ticket; give answer_cb as the GAsyncReadyCallback
// and ticket_data(ticket) as its data. A call given its cancellable is
// cancelled when its answer is dropped.
guint expect_answer(AsyncDone done, GCancellable *cancellable = nullptr);
void answer_cb(GObject *source, GAsyncResult *result, gpointer ticket);
inline gpointer ticket_data(guint ticket)
{
    return GUINT_TO_POINTER(ticket);
}

// The answer of this ticket will be ignored, and its call cancelled; 0 is
// no ticket.
void drop_answer(guint ticket);
// Every answer still awaited will be ignored, and its call cancelled (the
// run is over).
void drop_all_answers();
