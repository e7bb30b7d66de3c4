// SPDX-License-Identifier: GPL-2.0-or-later
// What upnp-upload writes beside its output: error lines past the progress
// line, and the libraries' complaints as debug messages.
#include "report.h"

#include "progress-line.h"
#include "terminal-text.h"

#include <string>
#include <vector>

namespace {

void write_error_line(const char *line)
{
    const ProgressLine::Aside aside;
    g_printerr("%s", line);
}

// One debug line per piece: what keeps its line feeds elsewhere is escaped
// whole here.
void xml_complaint_cb(const char *escaped_text)
{
    g_debug("XML: %s", one_line_text(escaped_text).c_str());
}

// What is written goes past the progress line, not into it.
GLogWriterOutput write_message(GLogLevelFlags level, const GLogField *fields, gsize count)
{
    if (g_log_writer_default_would_drop(level, log_field_domain(fields, count)))
        return g_log_writer_default(level, fields, count, nullptr);
    const ProgressLine::Aside aside;
    return g_log_writer_default(level, fields, count, nullptr);
}

std::string shown_message(const GLogField &field)
{
    const auto *text = static_cast<const char *>(field.value);
    if (field.length < 0)
        return one_line_text(text);
    return one_line_text(std::string_view(text, static_cast<std::size_t>(field.length)));
}

GLogWriterOutput library_message_cb(GLogLevelFlags level, const GLogField *fields, gsize count,
                                    gpointer)
{
    constexpr auto DEMOTED = G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO;
    if ((level & DEMOTED) == 0)
        return write_message(level, fields, count);
    std::vector<GLogField> demoted(fields, fields + count);
    std::string message;
    for (GLogField &field : demoted)
        if (g_strcmp0(field.key, "MESSAGE") == 0) {
            message = shown_message(field);
            field.value = message.c_str();
            field.length = -1;
        } else if (g_strcmp0(field.key, "PRIORITY") == 0) {
            field.value = "7";
            field.length = -1;
        }
    return write_message(G_LOG_LEVEL_DEBUG, demoted.data(), demoted.size());
}

}  // namespace

void route_error_lines()
{
    set_error_writer(write_error_line);
}

void route_library_messages()
{
    g_log_set_writer_func(library_message_cb, nullptr, nullptr);
    route_structured_xml_complaints(xml_complaint_cb);
}
