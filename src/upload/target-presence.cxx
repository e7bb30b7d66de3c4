// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the target is there: away from its goodbye on, lost when it has
// not come back within SERVER_RETURN_SECONDS, and back when it answers
// again.
#include "target-presence.h"

#include "named-source.h"

#include <utility>

bool TargetPresence::gone()
{
    if (away_)
        return false;
    away_ = true;
    lost_timer_ =
        named_source(g_timeout_add_seconds(SERVER_RETURN_SECONDS, lost_cb, this), "target-lost");
    return true;
}

std::function<void()> TargetPresence::back()
{
    away_ = false;
    g_clear_handle_id(&lost_timer_, g_source_remove);
    return std::exchange(when_back_, nullptr);
}

void TargetPresence::when_present(std::function<void()> step)
{
    if (away_)
        when_back_ = std::move(step);
    else
        step();
}

void TargetPresence::stop()
{
    g_clear_handle_id(&lost_timer_, g_source_remove);
    when_back_ = nullptr;
}

gboolean TargetPresence::lost_cb(gpointer data)
{
    auto *self = static_cast<TargetPresence *>(data);
    self->lost_timer_ = 0;
    self->lost_();
    return G_SOURCE_REMOVE;
}
