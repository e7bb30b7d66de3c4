// SPDX-License-Identifier: GPL-2.0-or-later
// Errors the user sees: one line "PROGRAM: message" on standard error, and
// the XML parser's complaints, escaped, to where each program wants them.
#include "error-report.h"

#include "terminal-text.h"

#include <libxml/xmlerror.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// Two paths end in a replaceable function pointer. A program's own error is formatted, prefixed
// with the program's name and given to the error writer; a complaint of the XML parser arrives
// through one of two callbacks, is escaped and given to the complaint sink. Both pointers are
// shared by the whole process.
void write_to_stderr(const char *line)
{
    std::fputs(line, stderr);
}

ErrorWriter error_writer = write_to_stderr;
ComplaintSink complaint_sink = nullptr;

// The sink is called unchecked, so a route function must have set it. The text lives only for the
// call: a sink that keeps it must copy it.
void complain(const char *text)
{
    const std::string escaped = multi_line_text(text);
    complaint_sink(escaped.c_str());
}

void generic_complaint_cb(void *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    g_autofree char *piece = g_strdup_vprintf(format, args);
    va_end(args);
    complain(piece);
}

void structured_complaint_cb(void *, xmlErrorPtr error)
{
    if (error == nullptr || error->message == nullptr)
        return;
    complain(error->message);
}

}  // namespace

void report_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    g_autofree char *message = g_strdup_vprintf(format, args);
    va_end(args);
    error_writer(error_line(message).c_str());
}

std::string error_line(std::string_view message)
{
    const char *program = g_get_prgname();
    return std::string(program != nullptr ? program : "?")
        .append(": ")
        .append(message)
        .append("\n");
}

// The first match wins, and the pointer returned is the field's own value, not a copy.
const char *log_field_domain(const GLogField *fields, gsize count)
{
    for (gsize i = 0; i < count; i++)
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0)
            return static_cast<const char *>(fields[i].value);
    return nullptr;
}

void set_error_writer(ErrorWriter writer)
{
    error_writer = writer != nullptr ? writer : write_to_stderr;
}

void route_xml_complaints(ComplaintSink sink)
{
    // Set before the handler goes in, so that the first complaint finds its sink.
    complaint_sink = sink;
    xmlSetGenericErrorFunc(nullptr, generic_complaint_cb);
}

void route_structured_xml_complaints(ComplaintSink sink)
{
    route_xml_complaints(sink);
    xmlSetStructuredErrorFunc(nullptr, structured_complaint_cb);
}
