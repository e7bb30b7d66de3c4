// SPDX-License-Identifier: GPL-2.0-or-later
// Standard output, written as fast as its reader takes it and never faster.
#include "output-queue.h"

#include <glib/gi18n.h>
#include <unistd.h>

#include "diagnostics.h"
#include "write-queue.h"

namespace {

constexpr size_t queue_limit = 16 * 1024 * 1024;

void report_dropped();

struct StandardOutput {
    WriteQueue queue{STDOUT_FILENO, queue_limit};
    // Events are counted on standard error once the queue has drained.
    StandardOutput()
    {
        queue.on_room([this] {
            if (queue.queued() == 0)
                report_dropped();
        });
    }
} output;

void report_dropped()
{
    const guint64 dropped = output.queue.take_dropped();
    if (dropped == 0)
        return;
    g_autofree char *count = g_strdup_printf("%" G_GUINT64_FORMAT, dropped);
    // English says "events" even for one: the line is the same as ever.
    // TRANSLATORS: %s is the number of events.
    g_autofree char *message = g_strdup_printf(
        ngettext("%s events dropped: standard output was not read",
                 "%s events dropped: standard output was not read", gulong(dropped)),
        count);
    queue_program_message(message);
}

}  // namespace

void queue_output(std::string_view line)
{
    output.queue.push(line);
}

void on_output_failure(void (*failed)(int error_number))
{
    output.queue.on_failure(failed);
}

void drain_output(void (*done)(gpointer data), gpointer data)
{
    output.queue.drain([done, data] { done(data); });
}

void drop_queued_output()
{
    // Once writing has failed, the reader is gone or has been told why.
    if (output.queue.failed())
        return;
    output.queue.discard();
    report_dropped();
}
