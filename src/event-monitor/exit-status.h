// SPDX-License-Identifier: GPL-2.0-or-later
// How a run of upnp-event-monitor ends, as its exit status.
#pragma once

#include <csignal>

enum class ExitStatus : int {
    // Ended by SIGINT, SIGTERM or SIGHUP.
    STOPPED = 0,
    // --help or --version answered.
    ANSWERED = 0,
    // Standard output could not be written.
    WRITE_FAILED = 1,
    // The MQTT broker refused the login (user, password) or the client.
    MQTT_REFUSED = 3,
    // The reader of standard output went away, as a shell reports a writer
    // that SIGPIPE ended.
    READER_GONE = 128 + SIGPIPE,
    BAD_COMMAND_LINE = 255,
};
