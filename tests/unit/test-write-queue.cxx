// SPDX-License-Identifier: GPL-2.0-or-later
// Unit tests of the monitor's write queue, on a pipe whose reader the test
// plays: what it holds and drops, what it tells its owner, and that nothing
// in it waits for the reader.
#include "write-queue.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace {

constexpr size_t LIMIT = 8 * 1024;
constexpr size_t PIECE_SIZE = 1000;

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe()
    {
        int fds[2];
        g_assert_cmpint(pipe(fds), ==, 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe()
    {
        close_reader();
        close(write_end);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    size_t read_some(size_t most)
    {
        std::string buffer(most, '\0');
        ssize_t n = read(read_end, buffer.data(), most);
        g_assert_cmpint(n, >, 0);
        return size_t(n);
    }
    void close_reader()
    {
        if (read_end >= 0)
            close(std::exchange(read_end, -1));
    }
};

// Pushes pieces until the pipe and the queue are full; returns how many fit.
int fill(WriteQueue &queue)
{
    const std::string piece(PIECE_SIZE, 'p');
    int pushed = 0;
    while (queue.push(piece))
        pushed++;
    return pushed;
}

void test_bounded_and_counted()
{
    Pipe pipe;
    WriteQueue queue(pipe.write_end, LIMIT);
    g_assert_cmpint(queue.last_write_time(), ==, 0);
    const gint64 before = g_get_monotonic_time();
    const int pushed = fill(queue);
    // The pipe took what it could at once; the queue holds the rest, up to its limit.
    g_assert_cmpint(pushed, >, int(LIMIT / PIECE_SIZE));
    g_assert_cmpuint(queue.queued(), ==, LIMIT / PIECE_SIZE * PIECE_SIZE);
    g_assert_cmpuint(queue.room(), ==, LIMIT % PIECE_SIZE);
    g_assert_cmpuint(queue.take_dropped(), ==, 1);
    g_assert_cmpuint(queue.take_dropped(), ==, 0);
    g_assert_cmpint(queue.last_write_time(), >=, before);

    // At the exit: the full pipe takes nothing, and nothing waits for it.
    queue.flush_without_blocking();
    g_assert_cmpuint(queue.queued(), ==, LIMIT / PIECE_SIZE * PIECE_SIZE);

    // Room comes as the reader reads; everything is written in the end.
    int rooms = 0;
    bool drained = false;
    queue.on_room([&] { rooms++; });
    queue.drain([&] { drained = true; });
    while (!drained) {
        pipe.read_some(64 * 1024);
        g_main_context_iteration(nullptr, TRUE);
    }
    g_assert_cmpint(rooms, >, 0);
    g_assert_cmpuint(queue.queued(), ==, 0);
    g_assert_cmpuint(queue.room(), ==, LIMIT);
}

void test_discard_counts_what_was_not_written_whole()
{
    Pipe pipe;
    WriteQueue queue(pipe.write_end, LIMIT);
    fill(queue);
    queue.take_dropped();
    queue.discard();
    g_assert_cmpuint(queue.take_dropped(), ==, LIMIT / PIECE_SIZE);
    g_assert_cmpuint(queue.queued(), ==, 0);
}

void test_failure_is_told_once_and_ends_the_wait()
{
    Pipe pipe;
    WriteQueue queue(pipe.write_end, LIMIT);
    int told = 0;
    bool drained = false;
    queue.on_failure([&](int error_number) {
        g_assert_cmpint(error_number, ==, EPIPE);
        told++;
    });
    fill(queue);
    queue.drain([&] { drained = true; });
    pipe.close_reader();
    while (!drained)
        g_main_context_iteration(nullptr, TRUE);
    g_assert_cmpint(told, ==, 1);
    g_assert_true(queue.failed());
    // Nothing is queued or counted once the reader has gone.
    queue.take_dropped();
    g_assert_false(queue.push("late"));
    g_assert_cmpuint(queue.take_dropped(), ==, 0);
    g_assert_cmpuint(queue.queued(), ==, 0);
    g_assert_cmpint(told, ==, 1);
}

}  // namespace

int main(int argc, char **argv)
{
    g_test_init(&argc, &argv, nullptr);
    // A reader that has gone shows as EPIPE, as in the monitor.
    std::signal(SIGPIPE, SIG_IGN);
    g_test_add_func("/write-queue/bounded-and-counted", test_bounded_and_counted);
    g_test_add_func("/write-queue/discard", test_discard_counts_what_was_not_written_whole);
    g_test_add_func("/write-queue/failure", test_failure_is_told_once_and_ends_the_wait);
    return g_test_run();
}
