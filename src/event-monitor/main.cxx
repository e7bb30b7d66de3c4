// SPDX-License-Identifier: GPL-2.0-or-later
// upnp-event-monitor: prints one line per change of an evented state
// variable of every UPnP root device on every network context, until
// SIGINT, SIGTERM or SIGHUP.
#include <glib.h>

#include "monitor.h"
#include "options.h"
#include "parser-complaints.h"
#include "translations.h"

int main(int argc, char **argv)
{
    set_up_translations();
    // Standard output carries the events alone: GLib would put INFO and
    // DEBUG messages, the libraries' too, among them.
    g_log_writer_default_set_use_stderr(TRUE);
    Options options;
    if (std::optional<ExitStatus> stop = parse_options(argc, argv, options))
        return static_cast<int>(*stop);
    escape_parser_complaints();

    Monitor monitor(std::move(options));
    return static_cast<int>(monitor.run());
}
