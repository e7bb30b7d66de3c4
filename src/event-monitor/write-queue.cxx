// SPDX-License-Identifier: GPL-2.0-or-later
// Bytes for one descriptor, written as fast as its reader takes them.
//
// A pipe that polls writable takes PIPE_BUF bytes without blocking, so each
// write is at most that much, and only after poll said so; the descriptor
// keeps its flags, which it shares with whoever else holds it.
#include "write-queue.h"
#include "named-source.h"

#include <cerrno>
#include <climits>
#include <limits>

#include <glib-unix.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Writes per turn of the loop, so that a fast reader does not starve the rest.
constexpr size_t WRITES_PER_TURN = 64;

bool writable_now(int fd)
{
    pollfd polled = {fd, POLLOUT, 0};
    // An error or a reader that has gone shows in the write that follows.
    return poll(&polled, 1, 0) > 0;
}

}  // namespace

WriteQueue::WriteQueue(int fd, size_t limit) : fd_(fd), limit_(limit) {}

WriteQueue::~WriteQueue()
{
    g_clear_handle_id(&watch_, g_source_remove);
}

bool WriteQueue::push(std::string_view piece)
{
    if (failed_)
        return false;
    if (!fits(piece.size())) {
        dropped_++;
        return false;
    }
    bytes_.append(piece);
    piece_ends_.push_back(bytes_.size());
    if (!watch_ && !holding_)
        write_queue(WRITES_PER_TURN);
    return true;
}

void WriteQueue::release()
{
    holding_ = false;
    if (!failed_ && !watch_ && queued() > 0)
        write_queue(WRITES_PER_TURN);
}

void WriteQueue::on_failure(std::function<void(int error_number)> failed)
{
    failed_cb_ = std::move(failed);
}

void WriteQueue::on_room(std::function<void()> room)
{
    room_cb_ = std::move(room);
}

void WriteQueue::drain(std::function<void()> done)
{
    if (failed_ || queued() == 0) {
        done();
        return;
    }
    drained_cb_ = std::move(done);
}

void WriteQueue::flush_without_blocking()
{
    if (failed_ || queued() == 0)
        return;
    g_clear_handle_id(&watch_, g_source_remove);
    write_queue(std::numeric_limits<size_t>::max());
}

void WriteQueue::discard()
{
    if (failed_)
        return;
    dropped_ += piece_ends_.size();
    clear();
}

// Only while no watch is set: the watch's own turn removes it first.
void WriteQueue::write_queue(size_t most_writes)
{
    size_t written = 0;
    if (!write_some(most_writes, written))
        return;
    if (queued() > 0) {
        watch_ = g_unix_fd_add(fd_, GIOCondition(G_IO_OUT | G_IO_ERR), writable_cb, this);
        named_source(watch_, "write queue");
    }
    if (written == 0)
        return;
    if (room_cb_)
        room_cb_();
    if (queued() == 0 && drained_cb_)
        std::exchange(drained_cb_, nullptr)();
}

// Writes what the reader takes right now; false once writing has failed.
bool WriteQueue::write_some(size_t most_writes, size_t &written)
{
    for (size_t i = 0; i < most_writes && queued() > 0 && writable_now(fd_); i++) {
        ssize_t n = write(fd_, bytes_.data() + written_, std::min(queued(), size_t(PIPE_BUF)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                break;  // the next turn tries again
            fail(errno);
            return false;
        }
        if (n == 0)
            break;
        written_ += size_t(n);
        written += size_t(n);
        last_write_time_ = g_get_monotonic_time();
    }
    forget_written();
    return true;
}

void WriteQueue::forget_written()
{
    while (!piece_ends_.empty() && piece_ends_.front() <= written_)
        piece_ends_.pop_front();
    if (written_ == bytes_.size()) {
        bytes_.clear();
        written_ = 0;
    } else if (written_ >= limit_ / 4) {
        // Now and then, not on every write: the front moves in small steps.
        bytes_.erase(0, written_);
        for (size_t &end : piece_ends_)
            end -= written_;
        written_ = 0;
    }
}

void WriteQueue::clear()
{
    bytes_.clear();
    written_ = 0;
    piece_ends_.clear();
    g_clear_handle_id(&watch_, g_source_remove);
}

void WriteQueue::fail(int error_number)
{
    failed_ = true;
    clear();
    if (failed_cb_)
        failed_cb_(error_number);
    // Nothing more will be written: whoever waits for the queue waits no more.
    if (drained_cb_)
        std::exchange(drained_cb_, nullptr)();
}

gboolean WriteQueue::writable_cb(gint, GIOCondition, gpointer self)
{
    auto *queue = static_cast<WriteQueue *>(self);
    queue->watch_ = 0;
    queue->write_queue(WRITES_PER_TURN);
    return G_SOURCE_REMOVE;
}
