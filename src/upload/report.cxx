// SPDX-License-Identifier: GPL-2.0-or-later
#include "report.h"

#include "progress-line.h"
#include "terminal-text.h"

#include <libxml/xmlerror.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

void xml_structured_error_cb(void *, xmlErrorPtr error)
{
    if (error == nullptr || error->message == nullptr)
        return;
    g_debug("XML: %s", terminal_text(error->message).c_str());
}

// The generic handler gets printf pieces; they go out as one escaped text each.
void xml_generic_error_cb(void *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    g_autofree char *text = g_strdup_vprintf(format, args);
    va_end(args);
    g_debug("XML: %s", terminal_text(text).c_str());
}

const char *log_domain(const GLogField *fields, gsize count)
{
    for (gsize i = 0; i < count; i++)
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0)
            return static_cast<const char *>(fields[i].value);
    return nullptr;
}

// What is written goes past the progress line, not into it.
GLogWriterOutput write_message(GLogLevelFlags level, const GLogField *fields, gsize count)
{
    if (g_log_writer_default_would_drop(level, log_domain(fields, count)))
        return g_log_writer_default(level, fields, count, nullptr);
    const ProgressLine::Aside aside;
    return g_log_writer_default(level, fields, count, nullptr);
}

GLogWriterOutput library_message_cb(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer)
{
    constexpr auto DEMOTED = G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO;
    if ((level & DEMOTED) == 0)
        return write_message(level, fields, count);
    std::vector<GLogField> demoted(fields, fields + count);
    std::string message;
    for (GLogField &field : demoted)
        if (g_strcmp0(field.key, "MESSAGE") == 0) {
            message = field.length < 0 ? terminal_text(static_cast<const char *>(field.value))
                                       : terminal_text(std::string(static_cast<const char *>(field.value),
                                                                   static_cast<std::size_t>(field.length))
                                                           .c_str());
            field.value = message.c_str();
            field.length = -1;
        } else if (g_strcmp0(field.key, "PRIORITY") == 0) {
            field.value = "7";
            field.length = -1;
        }
    return write_message(G_LOG_LEVEL_DEBUG, demoted.data(), demoted.size());
}

} // namespace

void report_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    g_autofree char *message = g_strdup_vprintf(format, args);
    va_end(args);
    const ProgressLine::Aside aside;
    g_printerr("upnp-upload: %s\n", message);
}

void route_library_messages()
{
    g_log_set_writer_func(library_message_cb, nullptr, nullptr);
    xmlSetStructuredErrorFunc(nullptr, xml_structured_error_cb);
    xmlSetGenericErrorFunc(nullptr, xml_generic_error_cb);
}
