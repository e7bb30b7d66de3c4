// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the target is there: away from its goodbye on, lost when it has
// not come back within SERVER_RETURN_SECONDS, and back when it answers
// again. A step that needs the server waits for its return.
#pragma once

#include <glib.h>

#include <functional>

// How long a server that said goodbye has to come back before it counts as lost.
constexpr guint SERVER_RETURN_SECONDS = 10;

class TargetPresence {
public:
    // lost runs once the server has been away for SERVER_RETURN_SECONDS.
    explicit TargetPresence(std::function<void()> lost) : lost_(std::move(lost)) {}
    ~TargetPresence() { stop(); }
    TargetPresence(const TargetPresence &) = delete;
    TargetPresence &operator=(const TargetPresence &) = delete;

    bool away() const { return away_; }
    // The server said goodbye; false when it was away already.
    bool gone();
    // The server is back: the step that waited for it, if any, is handed
    // back to be run.
    std::function<void()> back();
    // Runs step now, or once the server is back.
    void when_present(std::function<void()> step);
    // Nothing more is waited for.
    void stop();

private:
    static gboolean lost_cb(gpointer data);

    std::function<void()> lost_;
    bool away_ = false;
    guint lost_timer_ = 0;
    // The step that waits for the server to come back.
    std::function<void()> when_back_;
};
