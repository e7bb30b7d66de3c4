// SPDX-License-Identifier: GPL-2.0-or-later
// How a run of upnp-upload ends, as its exit status.
#pragma once

enum class ExitStatus : int {
    // Every file named was uploaded; --list found what it was asked for.
    UPLOADED = 0,
    // --help or --version answered.
    ANSWERED = 0,
    // At least one file named was not uploaded.
    NOT_UPLOADED = 1,
    // The server was not found, has no ContentDirectory or takes no uploads.
    NO_SERVER = 2,
    CONTEXT_FAILED = 250,
    NO_FILE_EXISTS = 251,
    USAGE = 252,
    BAD_COMMAND_LINE = 255,
};
// A run stopped by SIGINT, SIGTERM or SIGHUP has no status of its own: the
// process ends as killed by the signal (128 + its number to a shell).
