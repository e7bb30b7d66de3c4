// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of both programs: their option table with --version,
// parsed, and --version answered.
#pragma once

#include <glib.h>

#include <string>

// A context for the entries (texts in the programs' catalogue) and,
// after them, "--version" setting *version. parameter_string is shown as
// given (translated already). Freed with g_option_context_free.
GOptionContext *new_option_context(const char *parameter_string, const GOptionEntry *entries,
                                   gboolean *version);

// Parses the command line; on failure reports "option parsing failed:
// REASON. Try --help" (report_error) and returns false. The help that
// --help prints is readable_on_console.
bool parse_command_line(GOptionContext *context, int *argc, char ***argv);

// The text with each "…" written "...", when the console is not UTF-8:
// there GLib would write it as "?" ("[OPTION?] FILE?" in the C locale).
std::string readable_on_console(const char *text);

// Reports why a command line is refused, as parse_command_line does.
void report_option_error(const GError *error);

// When version is set, prints "PROGRAM VERSION" on standard output and
// returns true: the run ends there.
bool version_answered(gboolean version);
