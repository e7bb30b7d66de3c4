// SPDX-License-Identifier: GPL-2.0-or-later
// The main loop of an upload or a listing, and the status it ended with:
// the first end counts, and an end before the loop runs keeps it from
// running at all.
#pragma once

#include "exit-status.h"
#include "owned.h"

class RunLoop {
public:
    void run()
    {
        if (over_)
            return;
        loop_.reset(g_main_loop_new(nullptr, FALSE));
        g_main_loop_run(loop_.get());
    }
    void end(ExitStatus status)
    {
        if (over_)
            return;
        over_ = true;
        status_ = status;
        if (loop_)
            g_main_loop_quit(loop_.get());
    }
    bool over() const { return over_; }
    ExitStatus status() const { return status_; }
    // The status as the closing count settles it.
    void settle(ExitStatus status) { status_ = status; }

private:
    OwnedMainLoop loop_;
    bool over_ = false;
    ExitStatus status_ = ExitStatus::UPLOADED;
};
