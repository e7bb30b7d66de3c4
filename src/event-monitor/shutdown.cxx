// SPDX-License-Identifier: GPL-2.0-or-later
// The end of the run: SIGINT, SIGTERM or SIGHUP, or a standard output that
// can no longer be written.
#include "shutdown.h"

#include <cerrno>
#include <csignal>

#include <glib-unix.h>
#include <glib/gi18n.h>

#include "diagnostics.h"
#include "output-queue.h"
#include "subscription.h"

namespace {

// As a shell reports a writer that SIGPIPE ended.
constexpr int reader_gone_status = 128 + SIGPIPE;
constexpr guint last_chance_ms = 2000;

struct Run {
    GMainLoop *loop = nullptr;
    bool ending = false;
    int status = 0;
    int unfinished = 0;  // of the UNSUBSCRIBEs and the queued output
    guint timeout_source = 0;
} run;

void quit()
{
    g_clear_handle_id(&run.timeout_source, g_source_remove);
    g_main_loop_quit(run.loop);
}

void part_done(gpointer)
{
    if (--run.unfinished == 0)
        quit();
}

gboolean last_chance_over_cb(gpointer)
{
    run.timeout_source = 0;
    quit();
    return G_SOURCE_REMOVE;
}

void end_run(int status)
{
    if (run.ending) {
        quit();
        return;
    }
    run.ending = true;
    run.status = status;
    run.unfinished = 2;
    run.timeout_source = g_timeout_add(last_chance_ms, last_chance_over_cb, nullptr);
    end_all_subscriptions(part_done, nullptr);
    drain_output(part_done, nullptr);
}

gboolean signal_cb(gpointer)
{
    end_run(0);
    return G_SOURCE_CONTINUE;
}

void output_failed_cb(int error_number)
{
    if (error_number == EPIPE) {
        run.status = reader_gone_status;
    } else {
        g_autofree char *message = g_strdup_printf(_("cannot write events: %s"), g_strerror(error_number));
        queue_program_message(message);
        run.status = 1;
    }
    // Also while ending: what was left to write is lost.
    if (!run.ending)
        end_run(run.status);
}

}  // namespace

void quit_on_signals(GMainLoop *loop)
{
    run.loop = loop;
    // A reader that goes away shows as EPIPE, and the run ends in order.
    std::signal(SIGPIPE, SIG_IGN);
    on_output_failure(output_failed_cb);
    // A closed terminal ends the run like any request to stop.
    for (int signum : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(signum, signal_cb, nullptr);
}

int exit_status()
{
    return run.status;
}
