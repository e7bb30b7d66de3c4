// SPDX-License-Identifier: GPL-2.0-or-later
// Bytes for one descriptor, written as fast as its reader takes them and
// never faster: the main loop goes on while the reader pauses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <glib.h>

// Each push is one piece (a line, say), queued whole or not at all. The
// callbacks run on the main loop, or inside the call that wrote; they may
// push, but must not destroy the queue.
class WriteQueue {
public:
    // limit: the most bytes queued at once.
    WriteQueue(int fd, size_t limit);
    ~WriteQueue();
    WriteQueue(const WriteQueue &) = delete;
    WriteQueue &operator=(const WriteQueue &) = delete;

    // Queues the piece and writes what the descriptor takes at once. False
    // when it did not fit (it is counted as dropped), or writing has failed
    // (it is not).
    bool push(std::string_view piece);

    size_t queued() const { return bytes_.size() - written_; }
    // Whether a piece of this size would be queued now: a piece longer than
    // the whole queue goes out alone.
    bool fits(size_t bytes) const { return queued() == 0 || queued() + bytes <= limit_; }
    size_t room() const { return limit_ - std::min(queued(), limit_); }
    size_t limit() const { return limit_; }
    bool failed() const { return failed_; }
    // g_get_monotonic_time() of the last write that took bytes; 0 before one.
    gint64 last_write_time() const { return last_write_time_; }
    // Pieces dropped since the last call.
    guint64 take_dropped() { return std::exchange(dropped_, 0); }

    // The error number of the write that failed; nothing is written after it.
    void on_failure(std::function<void(int error_number)> failed);
    // After every write that took bytes, once the queue knows what is left.
    void on_room(std::function<void()> room);
    // done runs once everything queued has been written, or writing has
    // failed; at once when nothing is queued.
    void drain(std::function<void()> done);
    // Writes what the descriptor takes right now, however much that is, and
    // never waits: for the exit, when no loop will run.
    void flush_without_blocking();
    // Drops what is queued; the pieces not written whole count as dropped.
    void discard();
    // Between hold and release, pieces are queued and not yet written: they
    // go out together.
    void hold() { holding_ = true; }
    void release();

private:
    void write_queue(size_t most_writes);
    bool write_some(size_t most_writes, size_t &written);
    void forget_written();
    void clear();
    void fail(int error_number);
    static gboolean writable_cb(gint fd, GIOCondition condition, gpointer self);

    const int fd_;
    const size_t limit_;
    std::string bytes_;
    size_t written_ = 0;             // of bytes_, from its start
    std::deque<size_t> piece_ends_;  // in bytes_, of pieces not yet written whole
    guint64 dropped_ = 0;
    guint watch_ = 0;
    bool failed_ = false;
    bool holding_ = false;
    gint64 last_write_time_ = 0;
    std::function<void(int)> failed_cb_;
    std::function<void()> room_cb_;
    std::function<void()> drained_cb_;
};
