// SPDX-License-Identifier: GPL-2.0-or-later
// Errors the user sees: one line "PROGRAM: message" on standard error, and
// the XML parser's complaints, escaped, to where each program wants them.
#pragma once

#include <string>
#include <string_view>

#include <glib.h>

// Writes "PROGRAM: message\n", PROGRAM being g_get_prgname() (see
// set_up_program). Arguments that come from outside (names, texts of a
// peer) go through one_line_text first.
void report_error(const char *format, ...) G_GNUC_PRINTF(1, 2);

// The line report_error writes for a message: "PROGRAM: message\n".
std::string error_line(std::string_view message);

// The log domain of a structured log message, as GLib's writers read it.
const char *log_field_domain(const GLogField *fields, gsize count);

// Where report_error's complete line (with its "\n") goes; nullptr: back
// to the default, standard error as it is.
using ErrorWriter = void (*)(const char *line);
void set_error_writer(ErrorWriter writer);

// The XML parser quotes the raw bytes of what a peer sent. Its complaints
// are handed to the sink with their control characters escaped
// (multi_line_text), never written as they are.
using ComplaintSink = void (*)(const char *escaped_text);

// The parser's generic handler: a complaint comes in pieces (where, what,
// the quoted line, the caret), each escaped on its own, keeping its line
// feeds.
void route_xml_complaints(ComplaintSink sink);

// Also the structured handler, which takes over every parser error: one
// piece per error, its message alone, without the quoted line.
void route_structured_xml_complaints(ComplaintSink sink);
