// SPDX-License-Identifier: GPL-2.0-or-later
// The requests to stop a program (SIGINT, SIGTERM, SIGHUP) as events of its
// main loop, and ending the process as killed by one of them.
#pragma once

#include <glib.h>

#include <array>
#include <functional>

class StopSignals {
public:
    using Handler = std::function<void(int signum)>;

    // From now on SIGINT, SIGTERM and SIGHUP (a closed terminal) call
    // handler from the main loop, each time one comes, instead of ending
    // the process.
    explicit StopSignals(Handler handler);
    // Their default action is back.
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    struct Watch {
        StopSignals *owner;
        int signum;
        guint source;
    };
    static gboolean signal_cb(gpointer data);

    Handler handler_;
    std::array<Watch, 3> watches_{};
};

// Ends the process as killed by signum, with what is written flushed: the
// default action restored and the signal raised, so that a calling shell
// sees 128 + signum and stops a loop as it does for any program it stops.
[[noreturn]] void end_as_killed_by(int signum);
