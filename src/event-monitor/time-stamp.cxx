// SPDX-License-Identifier: GPL-2.0-or-later
// The time stamps of the event lines.
//
// A GDateTime and its formatting for every line cost a few percent of the
// CPU of an event message; within one second the text differs only in its
// microseconds.
#include "time-stamp.h"

#include <cstdio>

TimeStamps::TimeStamps(GTimeZone *zone)
    : zone_(zone != nullptr ? g_time_zone_ref(zone) : g_time_zone_new_local())
{
}

TimeStamps::~TimeStamps()
{
    g_time_zone_unref(zone_);
}

std::optional<std::string> TimeStamps::at(gint64 unix_us)
{
    gint64 second = unix_us / G_USEC_PER_SEC;
    gint64 micro = unix_us % G_USEC_PER_SEC;
    if (micro < 0) {
        second--;
        micro += G_USEC_PER_SEC;
    }
    if (second != second_) {
        g_autoptr(GDateTime) utc = g_date_time_new_from_unix_utc(second);
        g_autoptr(GDateTime) local = utc != nullptr ? g_date_time_to_timezone(utc, zone_) : nullptr;
        if (local == nullptr)
            return std::nullopt;
        g_autofree char *date_time = g_date_time_format(local, "%C%y-%m-%dT%H:%M:%S");
        g_autofree char *zone = g_date_time_get_utc_offset(local) == 0
                                    ? g_strdup("Z")
                                    : g_date_time_format(local, "%:::z");
        if (date_time == nullptr || zone == nullptr)
            return std::nullopt;
        date_time_ = date_time;
        zone_text_ = zone;
        second_ = second;
    }
    std::string stamp = date_time_;
    if (micro != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%06d", int(micro));
        stamp += fraction;
    }
    return stamp + zone_text_;
}
