// SPDX-License-Identifier: GPL-2.0-or-later
// Standard error, written as fast as its reader takes it and never faster.
#include "diagnostics.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <glib/gi18n.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error-report.h"
#include "write-queue.h"

namespace {

constexpr size_t QUEUE_LIMIT = 1024 * 1024;
// Once lines were dropped, the room the reader must make before the count
// is told and lines are taken again.
constexpr size_t ROOM_TO_RESUME = QUEUE_LIMIT / 4;

void tell_dropped(size_t room_wanted);
std::string with_priority(std::string_view text, int priority);

// The one queue of standard error, at namespace scope: GLib's log writer,
// which every part of the process (the libraries too) calls, has no other
// way to reach it.
struct StandardError {
    WriteQueue queue{STDERR_FILENO, QUEUE_LIMIT};
    guint64 untold = 0;  // lines dropped since the last count was queued
    StandardError()
    {
        queue.on_room([] { tell_dropped(ROOM_TO_RESUME); });
    }
} diagnostics;

// What GLib's own writer would do, learnt once when the writer is
// installed (standard error stays where it is for the whole run), and read
// by the writer, which has no user data of ours.
struct LogWriter {
    std::thread::id main_thread;
    // Standard error is the journal's stream (JOURNAL_STREAM names it).
    bool to_journal = false;
    bool color = false;
    GLogLevelFlags always_fatal = GLogLevelFlags(0);
    bool own_notes = false;  // -v
} writer;

std::string dropped_line(guint64 dropped)
{
    g_autofree char *count = g_strdup_printf("%" G_GUINT64_FORMAT, dropped);
    // English says "messages" even for one, as the count of events does.
    // TRANSLATORS: %s is the number of messages.
    g_autofree char *message = g_strdup_printf(
        ngettext("%s messages dropped: standard error was not read",
                 "%s messages dropped: standard error was not read", gulong(dropped)),
        count);
    return error_line(message);
}

// The count stands where the lines are missing: from the first line that
// did not fit, every line is dropped until the reader has made room.
void tell_dropped(size_t room_wanted)
{
    if (diagnostics.untold == 0 || diagnostics.queue.room() < room_wanted)
        return;
    std::string line = with_priority(dropped_line(diagnostics.untold), LOG_WARNING);
    if (line.size() > diagnostics.queue.room())
        return;
    diagnostics.untold = 0;
    diagnostics.queue.push(line);
}

void flush_at_exit()
{
    diagnostics.queue.flush_without_blocking();
    tell_dropped(0);
}

// The journal splits its stream at each line feed: every line of a
// message gets the prefix.
std::string with_priority(std::string_view text, int priority)
{
    if (!writer.to_journal)
        return std::string(text);
    const std::string prefix = "<" + std::to_string(priority) + ">";
    std::string lines;
    lines.reserve(text.size() + prefix.size());
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = (end == std::string_view::npos) ? text.size() : end + 1;
        lines += prefix;
        lines += text.substr(start, end - start);
        start = end;
    }
    return lines;
}

// As GLib's journal writer maps its levels.
int priority_of(GLogLevelFlags level)
{
    if ((level & G_LOG_LEVEL_ERROR) != 0)
        return LOG_ERR;
    if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0)
        return LOG_WARNING;
    if ((level & G_LOG_LEVEL_MESSAGE) != 0)
        return LOG_NOTICE;
    if ((level & G_LOG_LEVEL_INFO) != 0)
        return LOG_INFO;
    return LOG_DEBUG;
}

// systemd names the stream it connects standard error (and output) to in
// JOURNAL_STREAM, as DEVICE:INODE: where they match, the journal reads the
// lines. A descriptor handed on (2>file) does not match.
bool stderr_is_journal_stream()
{
    const char *stream = g_getenv("JOURNAL_STREAM");
    struct stat status {};
    if (stream == nullptr || fstat(STDERR_FILENO, &status) != 0)
        return false;
    g_autofree char *own = g_strdup_printf("%" G_GUINT64_FORMAT ":%" G_GUINT64_FORMAT,
                                           guint64(status.st_dev), guint64(status.st_ino));
    return g_strcmp0(own, stream) == 0;
}

bool fatal(GLogLevelFlags level)
{
    // g_log() takes G_LOG_FLAG_FATAL off its messages before they get here,
    // and aborts once they are written.
    return ((level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) != 0) ||
           ((level & writer.always_fatal & G_LOG_LEVEL_MASK) != 0);
}

struct QueuedLine {
    std::string text;
    int priority;
};

gboolean queue_line_cb(gpointer line)
{
    const auto *queued = static_cast<QueuedLine *>(line);
    queue_diagnostic(queued->text, queued->priority);
    return G_SOURCE_REMOVE;
}

// The queue belongs to the main loop: a line from another thread waits
// for the loop's next turn.
void queue_from_any_thread(std::string line, int priority)
{
    if (std::this_thread::get_id() == writer.main_thread) {
        queue_diagnostic(line, priority);
        return;
    }
    // Named before it is attached: once attached, the main thread may run
    // it at once.
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_static_name(source, "diagnostic from a thread");
    g_source_set_callback(
        source, queue_line_cb,
        std::make_unique<QueuedLine>(QueuedLine{std::move(line), priority}).release(),
        [](gpointer line) { delete static_cast<QueuedLine *>(line); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

GLogWriterOutput write_log_cb(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                              gpointer user_data)
{
    if (fatal(level)) {
        // The process may end with this message: what came before goes first.
        if (std::this_thread::get_id() == writer.main_thread)
            diagnostics.queue.flush_without_blocking();
        return g_log_writer_default(level, fields, n_fields, user_data);
    }
    const char *domain = log_field_domain(fields, n_fields);
    bool own_note = writer.own_notes && g_strcmp0(domain, G_LOG_DOMAIN) == 0;
    if (!own_note && g_log_writer_default_would_drop(level, domain))
        return G_LOG_WRITER_HANDLED;
    g_autofree char *text =
        g_log_writer_format_fields(level, fields, n_fields, static_cast<gboolean>(writer.color));
    queue_from_any_thread(std::string(text) + "\n", priority_of(level));
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void queue_diagnostic(std::string_view text, int priority)
{
    if (diagnostics.queue.failed())
        return;
    tell_dropped(ROOM_TO_RESUME);
    if (diagnostics.untold > 0)
        diagnostics.untold++;
    else if (!diagnostics.queue.push(with_priority(text, priority)))
        diagnostics.untold += diagnostics.queue.take_dropped();
}

void queue_diagnostic_piece(std::string_view piece)
{
    // The pieces of a line not yet whole; only the parser's complaints
    // come in pieces, and only on the main thread.
    static std::string unfinished;
    unfinished += piece;
    const size_t end = unfinished.rfind('\n');
    if (end == std::string::npos)
        return;
    queue_diagnostic(std::string_view(unfinished).substr(0, end + 1));
    unfinished.erase(0, end + 1);
}

void install_diagnostics_writer()
{
    writer.main_thread = std::this_thread::get_id();
    writer.to_journal = stderr_is_journal_stream();
    writer.color = (g_log_writer_supports_color(STDERR_FILENO) != 0);
    // The mask comes back only from setting it: set, then put back.
    writer.always_fatal = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK));
    g_log_set_always_fatal(writer.always_fatal);
    g_log_set_writer_func(write_log_cb, nullptr, nullptr);
    std::atexit(flush_at_exit);
}

void show_own_notes()
{
    writer.own_notes = true;
}
