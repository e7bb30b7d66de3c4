// SPDX-License-Identifier: GPL-2.0-or-later
// What the XML parser says about the documents devices send.
#include "parser-complaints.h"

#include <cstdarg>
#include <cstdio>

#include <glib.h>
#include <libxml/xmlerror.h>

#include "terminal-text.h"

namespace {

// libxml2 hands a complaint over in pieces (where, what, the quoted line,
// the caret), each its own format; every piece is escaped on its own and
// keeps its line feeds.
void complaint_cb(void *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    g_autofree char *piece = g_strdup_vprintf(format, args);
    va_end(args);
    std::fputs(terminal_text(piece).c_str(), stderr);
}

}  // namespace

void escape_parser_complaints()
{
    xmlSetGenericErrorFunc(nullptr, complaint_cb);
}
