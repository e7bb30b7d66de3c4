// SPDX-License-Identifier: GPL-2.0-or-later
// One JSON object per line for every request the fixture receives and every
// answer and fetch it makes, so a test can check what arrived and when.
#pragma once

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

// Ordered (name, value) pairs: SOAP arguments keep the order they were sent in.
using NamedValues = std::vector<std::pair<std::string, std::string>>;

class LogRecord {
public:
    explicit LogRecord(const char *event);

    LogRecord &add(const char *name, const std::string &value);
    LogRecord &add(const char *name, const char *value);  // NULL gives null
    LogRecord &add(const char *name, gint64 value);
    LogRecord &add(const char *name, bool value);
    LogRecord &add(const char *name, const NamedValues &pairs);

    // The finished line, with a monotonic time stamp (seconds, the clock of
    // Python's time.monotonic()).
    std::string line() const;

private:
    void key(const char *name);
    std::string text_;
};

// Opens (truncates) the log; without it records go nowhere.
bool request_log_open(const char *path, GError **error);
// Writes one record and flushes it at once: a test reads the file while the
// fixture runs.
void request_log_write(const LogRecord &record);
void request_log_close();
