// SPDX-License-Identifier: GPL-2.0-or-later
// Asynchronous calls whose answers may come after whoever asked has gone:
// each completion is held under a ticket (a serial number), and an answer
// whose ticket has been dropped finds nothing and does nothing.
#include "late-answers.h"

#include "owned.h"

#include <map>
#include <utility>

namespace {

struct Awaited {
    AsyncDone done;
    Owned<GCancellable> cancellable;
};

// The only state shared across a run: the completions still awaited, as the
// answers can outlive the objects that asked.
std::map<guint, Awaited> &awaited()
{
    static std::map<guint, Awaited> completions;
    return completions;
}

guint last_ticket;

void cancel(Awaited &call)
{
    if (call.cancellable)
        g_cancellable_cancel(call.cancellable.get());
}

}  // namespace

guint expect_answer(AsyncDone done, GCancellable *cancellable)
{
    const guint ticket = ++last_ticket;
    Owned<GCancellable> held(cancellable != nullptr ? G_CANCELLABLE(g_object_ref(cancellable))
                                                    : nullptr);
    awaited().emplace(ticket, Awaited{std::move(done), std::move(held)});
    return ticket;
}

void answer_cb(GObject *source, GAsyncResult *result, gpointer ticket)
{
    auto found = awaited().find(GPOINTER_TO_UINT(ticket));
    if (found == awaited().end())
        return;
    AsyncDone done = std::move(found->second.done);
    awaited().erase(found);
    done(source, result);
}

// Taken out of the table first: a cancelled call may answer at once.
void drop_answer(guint ticket)
{
    auto found = awaited().find(ticket);
    if (found == awaited().end())
        return;
    Awaited call = std::move(found->second);
    awaited().erase(found);
    cancel(call);
}

void drop_all_answers()
{
    auto calls = std::exchange(awaited(), {});
    for (auto &[ticket, call] : calls)
        cancel(call);
}
