// The end of the run: SIGINT or SIGTERM.
#include "shutdown.h"

#include <csignal>
#include <utility>

#include <glib-unix.h>

#include "subscription.h"

namespace {

bool ending = false;

void quit_loop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
}

gboolean signal_cb(gpointer loop)
{
    if (std::exchange(ending, true))
        quit_loop(loop);
    else
        end_all_subscriptions(quit_loop, loop);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void quit_on_signals(GMainLoop *loop)
{
    g_unix_signal_add(SIGINT, signal_cb, loop);
    g_unix_signal_add(SIGTERM, signal_cb, loop);
}
