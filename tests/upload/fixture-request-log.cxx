// SPDX-License-Identifier: GPL-2.0-or-later
#include "fixture-request-log.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// Builds each log record as JSON text and appends it as one line to a single file shared by the
// whole process. A record opens its brace on construction, grows with each add call and is closed
// only in the copy that line returns. Records written before request_log_open succeeds, or after
// request_log_close, are dropped silently.
struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};

std::unique_ptr<FILE, FileCloser> log_file;

std::string json_string(const char *raw)
{
    g_autofree char *valid = g_utf8_make_valid(raw, -1);
    std::string out = "\"";
    for (const char *p = valid; *p != '\0'; ++p) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            g_snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

LogRecord::LogRecord(const char *event)
{
    text_ = "{";
    add("event", event);
}

void LogRecord::key(const char *name)
{
    // A length of 1 means only the opening brace is there, so the first key gets no comma.
    if (text_.size() > 1)
        text_ += ", ";
    text_ += json_string(name) + ": ";
}

LogRecord &LogRecord::add(const char *name, const std::string &value)
{
    return add(name, value.c_str());
}

LogRecord &LogRecord::add(const char *name, const char *value)
{
    key(name);
    text_ += value != nullptr ? json_string(value) : "null";
    return *this;
}

LogRecord &LogRecord::add(const char *name, gint64 value)
{
    key(name);
    text_ += std::to_string(value);
    return *this;
}

LogRecord &LogRecord::add(const char *name, bool value)
{
    key(name);
    text_ += value ? "true" : "false";
    return *this;
}

// Pairs become two-element arrays, not an object, so order and repeated names survive: A=1 and A=2
// give [["A", "1"], ["A", "2"]]. No pairs give [].
LogRecord &LogRecord::add(const char *name, const NamedValues &pairs)
{
    key(name);
    text_ += "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            text_ += ", ";
        text_ += "[" + json_string(pairs[i].first.c_str()) + ", " +
                 json_string(pairs[i].second.c_str()) + "]";
    }
    text_ += "]";
    return *this;
}

// The stamp is taken at this call, not when the record was created; 12345678 microseconds print as
// 12.345678.
std::string LogRecord::line() const
{
    char stamp[64];
    g_snprintf(stamp, sizeof stamp, ", \"t\": %.6f}",
               static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC);
    return text_ + stamp;
}

bool request_log_open(const char *path, GError **error)
{
    FILE *file = fopen(path, "w");
    if (file == nullptr) {
        // Saved at once, since the calls that build the message may change errno.
        const int saved = errno;
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), "%s: %s", path,
                    g_strerror(saved));
        return false;
    }
    // Closes any log opened before; a failed open leaves that one in use.
    log_file.reset(file);
    return true;
}

void request_log_write(const LogRecord &record)
{
    if (!log_file)
        return;
    const std::string text = record.line() + "\n";
    fwrite(text.data(), 1, text.size(), log_file.get());
    fflush(log_file.get());
}

void request_log_close()
{
    log_file.reset();
}
