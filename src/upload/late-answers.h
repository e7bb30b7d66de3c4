// SPDX-License-Identifier: GPL-2.0-or-later
// Asynchronous calls whose answers may come after whoever asked has gone:
// each completion is held under a ticket (a serial number), and an answer
// whose ticket has been dropped finds nothing and does nothing.
#pragma once

#include <libgupnp/gupnp.h>

#include <functional>

using AsyncDone = std::function<void(GObject *source, GAsyncResult *result)>;
// The finished action (owned by the library, nullptr when the call failed)
// and the call's error, which the completion may fill with one of its own
// while it reads the answer; send_action frees it afterwards.
using ActionDone = std::function<void(GUPnPServiceProxyAction *action, GError **error)>;

// Holds done under a new ticket; give answer_cb as the GAsyncReadyCallback
// and ticket_data(ticket) as its data.
guint expect_answer(AsyncDone done);
void answer_cb(GObject *source, GAsyncResult *result, gpointer ticket);
inline gpointer ticket_data(guint ticket)
{
    return GUINT_TO_POINTER(ticket);
}

// Sends the action (the caller keeps its reference) and holds done for its
// answer; returns the ticket.
guint send_action(GUPnPServiceProxy *proxy, GUPnPServiceProxyAction *action, ActionDone done);

// The answer of this ticket will be ignored; 0 is no ticket.
void drop_answer(guint ticket);
// Every answer still awaited will be ignored (the run is over).
void drop_all_answers();
