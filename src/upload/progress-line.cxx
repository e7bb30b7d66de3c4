// SPDX-License-Identifier: GPL-2.0-or-later
// The line that shows one transfer. On a terminal it is redrawn in place
// with the share, the bytes, the rate and the time left; elsewhere (a file,
// a pipe) it holds only "Uploading NAME: " and the ending, so that a log
// reads "Uploading NAME: Done." and nothing else.
#include "progress-line.h"

#include "named-source.h"

#include <glib/gi18n.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string_view>
#include <utility>

namespace {

// At most four redraws a second: more only flickers.
constexpr gint64 REDRAW_INTERVAL_US = G_USEC_PER_SEC / 4;
// The rate is what the last few seconds moved.
constexpr gint64 RATE_WINDOW_US = 5 * G_USEC_PER_SEC;
// Samples closer together than this tell no rate worth showing.
constexpr gint64 RATE_SPAN_US = G_USEC_PER_SEC / 2;
constexpr guint FALLBACK_COLUMNS = 80;

// The one line open now; transfers run one after the other.
ProgressLine *open_line = nullptr;
guint asides = 0;

// A terminal that can redraw a line: a dumb one knows no "\033[K".
bool redrawn_in_place()
{
    static const bool in_place =
        (isatty(STDOUT_FILENO) != 0) && g_strcmp0(g_getenv("TERM"), "dumb") != 0;
    return in_place;
}

bool same_file(int a, int b)
{
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Whether what goes to standard error lands where the line is: the same
// terminal, file or pipe.
bool stderr_joins_the_line()
{
    static const bool joins = same_file(STDOUT_FILENO, STDERR_FILENO) ||
                              ((isatty(STDOUT_FILENO) != 0) && (isatty(STDERR_FILENO) != 0));
    return joins;
}

// A terminal that tells no width (0 columns: a serial console, or one that
// script(1) made without a terminal to copy) is taken at COLUMNS, else 80.
guint terminal_columns()
{
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    const char *named = g_getenv("COLUMNS");
    guint64 columns = 0;
    if (named != nullptr &&
        g_ascii_string_to_unsigned(named, 10, 1, G_MAXUINT16, &columns, nullptr))
        return static_cast<guint>(columns);
    return FALLBACK_COLUMNS;
}

bool console_is_utf8()
{
    const char *charset = nullptr;
    return g_get_console_charset(&charset) != 0;
}

// GLib keeps a size's unit with its number by a no-break space, which a
// console that is not UTF-8 would get as "?".
void spaces_for_no_break_spaces(std::string &text)
{
    constexpr std::string_view NO_BREAK_SPACE = "\u00a0";
    for (std::size_t at = text.find(NO_BREAK_SPACE); at != std::string::npos;
         at = text.find(NO_BREAK_SPACE, at))
        text.replace(at, NO_BREAK_SPACE.size(), " ");
}

guint character_columns(gunichar c, bool utf8_console)
{
    if (!utf8_console)
        return 1;
    if (g_unichar_iszerowidth(c))
        return 0;
    return g_unichar_iswide(c) ? 2 : 1;
}

std::string size_text(guint64 bytes)
{
    g_autofree char *text = g_format_size_full(bytes, G_FORMAT_SIZE_IEC_UNITS);
    return text;
}

// A double beyond what 64 bits hold must not be converted as it is.
guint64 clamped(double value)
{
    if (!(value > 0))
        return 0;
    return value >= 18446744073709551615.0 ? G_MAXUINT64 : static_cast<guint64>(value);
}

}  // namespace

void RateMeter::add(gint64 now_us, const ProgressFigures &figures)
{
    if (figures.whole != whole_ || (!samples_.empty() && figures.done < samples_.back().done)) {
        samples_.clear();
        whole_ = figures.whole;
    }
    samples_.push_back(Sample{now_us, figures.done});
    // One sample from before the window stays: the rate spans all of it.
    while (samples_.size() > 2 && samples_[1].at_us <= now_us - RATE_WINDOW_US)
        samples_.pop_front();
}

std::optional<double> RateMeter::bytes_per_second() const
{
    if (samples_.size() < 2)
        return std::nullopt;
    const Sample &first = samples_.front();
    const Sample &last = samples_.back();
    if (last.at_us - first.at_us < RATE_SPAN_US)
        return std::nullopt;
    return static_cast<double>(last.done - first.done) * G_USEC_PER_SEC /
           static_cast<double>(last.at_us - first.at_us);
}

ProgressLine::ProgressLine(const std::string &shown_name)
{
    // TRANSLATORS: the start of a progress line; how far the transfer has
    // got follows, and at last "Done." or "Failed (…).".
    g_autofree char *prefix = g_strdup_printf(_("Uploading %s: "), shown_name.c_str());
    prefix_ = prefix;
}

ProgressLine::~ProgressLine()
{
    if (redraw_timer_ != 0)
        g_source_remove(redraw_timer_);
    if (open_line == this)
        open_line = nullptr;
}

void ProgressLine::start(const ProgressFigures &figures)
{
    open_ = true;
    open_line = this;
    figures_ = figures;
    if (!redrawn_in_place()) {
        g_print("%s", prefix_.c_str());
        return;
    }
    rate_.add(g_get_monotonic_time(), figures);
    draw();
}

void ProgressLine::update(const ProgressFigures &figures)
{
    if (!open_ || !redrawn_in_place())
        return;
    figures_ = figures;
    const gint64 now = g_get_monotonic_time();
    rate_.add(now, figures);
    if (aside_ || redraw_timer_ != 0)
        return;
    const gint64 wait_us = last_draw_us_ + REDRAW_INTERVAL_US - now;
    if (wait_us <= 0)
        draw();
    else
        redraw_timer_ =
            named_source(g_timeout_add(static_cast<guint>((wait_us + 999) / 1000), redraw_cb, this),
                         "progress-redraw");
}

gboolean ProgressLine::redraw_cb(gpointer data)
{
    auto *self = static_cast<ProgressLine *>(data);
    self->redraw_timer_ = 0;
    if (!self->aside_)
        self->draw();
    return G_SOURCE_REMOVE;
}

void ProgressLine::draw()
{
    std::string text = prefix_ + progress_text(figures_, rate_.bytes_per_second());
    const bool utf8 = console_is_utf8();
    if (!utf8)
        spaces_for_no_break_spaces(text);
    // The last column is left free: some terminals wrap as soon as it is
    // written.
    const std::string shown = fit_to_columns(text, terminal_columns() - 1, utf8);
    g_print("\r\033[K%s", shown.c_str());
    last_draw_us_ = g_get_monotonic_time();
}

void ProgressLine::end(const std::string &ending)
{
    if (!open_)
        return;
    if (redraw_timer_ != 0)
        g_source_remove(std::exchange(redraw_timer_, 0));
    if (redrawn_in_place())
        g_print("\r\033[K%s%s\n", prefix_.c_str(), ending.c_str());
    else
        g_print("%s\n", ending.c_str());
    open_ = false;
    if (open_line == this)
        open_line = nullptr;
}

void ProgressLine::set_aside()
{
    aside_ = true;
    g_print(redrawn_in_place() ? "\r\033[K" : "\n");
}

void ProgressLine::bring_back()
{
    aside_ = false;
    if (redrawn_in_place())
        draw();
    else
        g_print("%s", prefix_.c_str());
}

ProgressLine::Aside::Aside()
{
    if (asides++ == 0 && open_line != nullptr && stderr_joins_the_line())
        open_line->set_aside();
}

ProgressLine::Aside::~Aside()
{
    if (--asides == 0 && open_line != nullptr && open_line->aside_)
        open_line->bring_back();
}

guint progress_percentage(guint64 done, guint64 whole)
{
    if (whole == 0)
        return 0;
    const unsigned __int128 exact = static_cast<unsigned __int128>(done) * 100 / whole;
    return exact > 99 ? 99 : static_cast<guint>(exact);
}

std::string time_left_text(guint64 seconds)
{
    g_autofree char *text = nullptr;
    if (seconds < 60)
        // TRANSLATORS: the time a transfer still takes, in seconds.
        text = g_strdup_printf(_("%u s left"), static_cast<guint>(seconds));
    else if (seconds < 3600)
        // TRANSLATORS: the time a transfer still takes, in minutes and seconds.
        text = g_strdup_printf(_("%u min %u s left"), static_cast<guint>(seconds / 60),
                               static_cast<guint>(seconds % 60));
    else
        // TRANSLATORS: the time a transfer still takes, in hours and minutes.
        text = g_strdup_printf(_("%llu h %u min left"),
                               static_cast<unsigned long long>(seconds / 3600),
                               static_cast<guint>(seconds % 3600 / 60));
    return text;
}

std::string progress_text(const ProgressFigures &figures, std::optional<double> bytes_per_second)
{
    // TRANSLATORS: the share and the bytes of a transfer so far, such as
    // "42% 120.3 MiB of 286.0 MiB".
    g_autofree char *share =
        g_strdup_printf(_("%u%% %s of %s"), progress_percentage(figures.done, figures.whole),
                        size_text(figures.done).c_str(), size_text(figures.whole).c_str());
    std::string text = share;
    if (!bytes_per_second)
        return text;
    // TRANSLATORS: a transfer rate, such as "41.2 MiB/s".
    g_autofree char *rate =
        g_strdup_printf(_("%s/s"), size_text(clamped(*bytes_per_second)).c_str());
    text += ", ";
    text += rate;
    if (*bytes_per_second >= 1 && figures.done < figures.whole) {
        text += ", ";
        text += time_left_text(clamped(
            std::ceil(static_cast<double>(figures.whole - figures.done) / *bytes_per_second)));
    }
    return text;
}

std::string fit_to_columns(const std::string &text, guint columns, bool utf8_console)
{
    const char *const start = text.c_str();
    const char *const end = start + text.size();
    const char *at = start;
    guint used = 0;
    while (at < end) {
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        const bool valid = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2);
        const guint width = valid ? character_columns(c, utf8_console) : 1;
        if (used + width > columns)
            break;
        used += width;
        at = valid ? g_utf8_next_char(at) : at + 1;
    }
    return std::string(start, at);
}
