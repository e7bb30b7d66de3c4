// SPDX-License-Identifier: GPL-2.0-or-later
// The requests to stop a program (SIGINT, SIGTERM, SIGHUP) as events of its
// main loop, and ending the process as killed by one of them.
#include "stop-signals.h"

#include "named-source.h"

#include <csignal>
#include <cstdio>
#include <utility>

#include <glib-unix.h>
#include <unistd.h>

StopSignals::StopSignals(Handler handler) : handler_(std::move(handler))
{
    constexpr std::array<int, 3> SIGNALS = {SIGINT, SIGTERM, SIGHUP};
    for (std::size_t i = 0; i < SIGNALS.size(); i++) {
        watches_[i] = Watch{this, SIGNALS[i], 0};
        watches_[i].source =
            named_source(g_unix_signal_add(SIGNALS[i], signal_cb, &watches_[i]), "stop-signal");
    }
}

StopSignals::~StopSignals()
{
    // The last source of a signal that goes restores its default action.
    for (const Watch &watch : watches_)
        g_source_remove(watch.source);
}

gboolean StopSignals::signal_cb(gpointer data)
{
    const auto *watch = static_cast<const Watch *>(data);
    watch->owner->handler_(watch->signum);
    return G_SOURCE_CONTINUE;
}

void end_as_killed_by(int signum)
{
    std::fflush(nullptr);
    std::signal(signum, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signum);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signum);
    // Not reached with the default action; a status all the same.
    _exit(128 + signum);
}
