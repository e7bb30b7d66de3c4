// SPDX-License-Identifier: GPL-2.0-or-later
// What the XML parser says about the documents devices send.
#include "parser-complaints.h"

#include <cstdarg>
#include <string>

#include <glib.h>
#include <libxml/xmlerror.h>

#include "diagnostics.h"
#include "terminal-text.h"

namespace {

// The pieces of a line not yet whole.
std::string unfinished;

// libxml2 hands a complaint over in pieces (where, what, the quoted line,
// the caret), each its own format; every piece is escaped on its own and
// keeps its line feeds, and the lines are queued once whole.
void complaint_cb(void *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    g_autofree char *piece = g_strdup_vprintf(format, args);
    va_end(args);
    unfinished += terminal_text(piece);
    const size_t end = unfinished.rfind('\n');
    if (end == std::string::npos)
        return;
    queue_diagnostic(std::string_view(unfinished).substr(0, end + 1));
    unfinished.erase(0, end + 1);
}

}  // namespace

void escape_parser_complaints()
{
    xmlSetGenericErrorFunc(nullptr, complaint_cb);
}
