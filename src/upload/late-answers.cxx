// SPDX-License-Identifier: GPL-2.0-or-later
// Asynchronous calls whose answers may come after whoever asked has gone:
// each completion is held under a ticket (a serial number), and an answer
// whose ticket has been dropped finds nothing and does nothing.
#include "late-answers.h"

#include <map>
#include <utility>

namespace {

// The only state shared across a run: the completions still awaited, as the
// answers can outlive the objects that asked.
std::map<guint, AsyncDone> &awaited()
{
    static std::map<guint, AsyncDone> completions;
    return completions;
}

guint last_ticket;

}  // namespace

guint expect_answer(AsyncDone done)
{
    const guint ticket = ++last_ticket;
    awaited().emplace(ticket, std::move(done));
    return ticket;
}

void answer_cb(GObject *source, GAsyncResult *result, gpointer ticket)
{
    auto found = awaited().find(GPOINTER_TO_UINT(ticket));
    if (found == awaited().end())
        return;
    AsyncDone done = std::move(found->second);
    awaited().erase(found);
    done(source, result);
}

void drop_answer(guint ticket)
{
    awaited().erase(ticket);
}

void drop_all_answers()
{
    awaited().clear();
}
