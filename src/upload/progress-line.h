// SPDX-License-Identifier: GPL-2.0-or-later
// The line that shows one transfer. On a terminal it is redrawn in place
// with the share, the bytes, the rate and the time left; elsewhere (a file,
// a pipe) it holds only "Uploading NAME: " and the ending, so that a log
// reads "Uploading NAME: Done." and nothing else.
#pragma once

#include <glib.h>

#include <deque>
#include <optional>
#include <string>

// How far a transfer has got: done of whole bytes, by one source.
struct ProgressFigures {
    guint64 done = 0;
    guint64 whole = 0;
};

// The bytes per second over the last few seconds of samples.
class RateMeter {
public:
    // A done that went back, or a new whole, starts the count again.
    void add(gint64 now_us, const ProgressFigures &figures);
    // Unknown until the samples span long enough to tell.
    std::optional<double> bytes_per_second() const;

private:
    struct Sample {
        gint64 at_us;
        guint64 done;
    };
    std::deque<Sample> samples_;
    guint64 whole_ = 0;
};

class ProgressLine {
public:
    // shown_name is safe for the terminal already (one_line_text).
    explicit ProgressLine(const std::string &shown_name);
    // An open line stays as it is.
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // Opens the line: "Uploading NAME: ", on a terminal with the figures.
    void start(const ProgressFigures &figures);
    // New figures; on a terminal redrawn now or shortly, at most a few
    // times a second. Nothing happens on a closed line.
    void update(const ProgressFigures &figures);
    // Closes an open line with ending ("Done.", "Failed (…).") and a line
    // feed; nothing happens on a closed line.
    void end(const std::string &ending);
    bool is_open() const { return open_; }

    // While one exists, the open line is out of the way of other output to
    // standard error: cleared from a terminal, or ended in a file that
    // standard error shares; it is back when the last one goes.
    class Aside {
    public:
        Aside();
        ~Aside();
        Aside(const Aside &) = delete;
        Aside &operator=(const Aside &) = delete;
    };

private:
    static gboolean redraw_cb(gpointer data);

    void draw();
    void set_aside();
    void bring_back();

    // "Uploading NAME: "
    std::string prefix_;
    ProgressFigures figures_;
    RateMeter rate_;
    bool open_ = false;
    // Set aside: cleared (terminal) or ended (file) for other output.
    bool aside_ = false;
    gint64 last_draw_us_ = 0;
    guint redraw_timer_ = 0;
};

// done × 100 / whole, exact for any 64-bit values, held to 0-99: 100 is
// for the end, which the line shows in words. whole 0 gives 0.
guint progress_percentage(guint64 done, guint64 whole);

// "4 s left", "2 min 5 s left", "1 h 3 min left".
std::string time_left_text(guint64 seconds);

// What follows "Uploading NAME: " on a terminal: "42% 120.3 MiB of 286.0
// MiB, 41.2 MiB/s, 4 s left"; share and bytes alone while the rate is
// unknown, no time left while nothing moves.
std::string progress_text(const ProgressFigures &figures, std::optional<double> bytes_per_second);

// The longest start of text that fits into columns terminal columns, never
// cut inside a character. text is valid UTF-8; wide characters take two
// columns, combining ones none. When the console is not UTF-8, every
// character goes out as one (converted or "?") and takes one column.
std::string fit_to_columns(const std::string &text, guint columns, bool utf8_console = true);
