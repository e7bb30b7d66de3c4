// SPDX-License-Identifier: GPL-2.0-or-later
// upnp-event-monitor: prints one line per change of an evented state
// variable of every UPnP root device on every network context, until
// SIGINT, SIGTERM or SIGHUP.
#include <libgupnp/gupnp.h>

#include "config.h"

#include "connection-guard.h"
#include "devices.h"
#include "http-port.h"
#include "options.h"
#include "output-queue.h"
#include "parser-complaints.h"
#include "shutdown.h"
#include "translations.h"

int main(int argc, char **argv)
{
    raise_descriptor_limit();
    set_up_translations();
    // Standard output carries the events alone: GLib would put INFO and
    // DEBUG messages, the libraries' too, among them.
    g_log_writer_default_set_use_stderr(TRUE);
    if (!parse_options(&argc, &argv))
        return 255;
    if (version_asked()) {
        g_print("upnp-event-monitor %s\n", PACKAGE_VERSION);
        free_options();
        return 0;
    }
    warn_of_missing_interfaces();
    escape_parser_complaints();

    g_autoptr(GUPnPContextManager) manager = gupnp_context_manager_create(free_http_port());
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);

    follow_contexts(manager);
    quit_on_signals(loop);

    g_main_loop_run(loop);

    // The loop goes first, then the manager, then what it left followed.
    g_clear_pointer(&loop, g_main_loop_unref);
    g_clear_object(&manager);
    forget_contexts();
    drop_queued_output();
    free_options();
    return exit_status();
}
