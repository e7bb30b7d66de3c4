// SPDX-License-Identifier: GPL-2.0-or-later
// upnp-event-monitor: prints one line per change of an evented state
// variable of every UPnP root device on every network context, until
// SIGINT, SIGTERM or SIGHUP.
#include <malloc.h>

#include <glib.h>

#include "connection-guard.h"
#include "diagnostics.h"
#include "error-report.h"
#include "monitor.h"
#include "options.h"
#include "program.h"

namespace {

void error_line_cb(const char *line)
{
    queue_diagnostic(line);
}

void complaint_cb(const char *escaped_text)
{
    queue_diagnostic_piece(escaped_text);
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything opens a descriptor.
    raise_descriptor_limit();
    // The memory of a few connections at once, freed, topped the heap by
    // more than glibc's 128 KiB: it gave it back and faulted it in again for
    // every batch of event messages. A few MiB stay ours instead.
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    set_up_program("upnp-event-monitor");
    // Standard output carries the events alone: GLib would put INFO and
    // DEBUG messages, the libraries' too, among them.
    g_log_writer_default_set_use_stderr(TRUE);
    // Standard error is queued too: a reader that does not read it must not
    // stop the monitor.
    install_diagnostics_writer();
    set_error_writer(error_line_cb);
    Options options;
    if (std::optional<ExitStatus> stop = parse_options(argc, argv, options))
        return static_cast<int>(*stop);
    if (options.verbose)
        show_own_notes();
    // The parser's complaints quote the documents devices send.
    route_xml_complaints(complaint_cb);

    Monitor monitor(std::move(options));
    return static_cast<int>(monitor.run());
}
