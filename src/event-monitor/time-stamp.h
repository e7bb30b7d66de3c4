// SPDX-License-Identifier: GPL-2.0-or-later
// The time stamps of the event lines, as g_date_time_format_iso8601 writes
// them, made for many lines a second.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

class TimeStamps {
public:
    // The zone is held; the local one when none is given, taken once: GLib
    // 2.74 reads it anew for every stamp when TZ is not set (a readlink, a
    // stat and the zone file). Never changed after.
    explicit TimeStamps(GTimeZone *zone = nullptr);
    ~TimeStamps();
    TimeStamps(const TimeStamps &) = delete;
    TimeStamps &operator=(const TimeStamps &) = delete;

    // "2026-12-19T09:40:01.000123Z", "...+05:30"; no fraction at a whole
    // second. Microseconds since the epoch; none when GLib cannot tell the
    // date.
    std::optional<std::string> at(gint64 unix_us);
    std::optional<std::string> now() { return at(g_get_real_time()); }

private:
    GTimeZone *zone_;
    // Date, time and zone change once a second at most: made then, the
    // microseconds for each stamp.
    gint64 second_ = G_MININT64;
    std::string date_time_;
    std::string zone_text_;
};
