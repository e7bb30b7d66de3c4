// SPDX-License-Identifier: GPL-2.0-or-later
// Accepting on one listening socket ourselves, in a watch that never ends.
#include "accept-watch.h"

#include "named-source.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// GSocket's own backlog is 10: a burst of connections overflowed it while
// the program paused, and the next client waited for the kernel's retry.
constexpr int LISTEN_BACKLOG = 1024;
// At most this many at once, so that the rest of the program has its turn.
constexpr int ACCEPTS_AT_ONCE = 64;
constexpr guint RETRY_MS = 200;   // when descriptors ran short
constexpr guint NO_ROOM_MS = 10;  // while the owner makes room

std::string address_of(GSocket *socket)
{
    g_autoptr(GSocketAddress) local = g_socket_get_local_address(socket, nullptr);
    g_autofree char *text =
        local != nullptr ? g_socket_connectable_to_string(G_SOCKET_CONNECTABLE(local)) : nullptr;
    return text != nullptr ? text : "?";
}

}  // namespace

AcceptWatch::AcceptWatch(GSocket *listening, Events events)
    : listening_(G_SOCKET(g_object_ref(listening))), events_(std::move(events)),
      address_(address_of(listening))
{
    // Listening again sets the new backlog; GSocket allows its own setting
    // only before it listens.
    listen(g_socket_get_fd(listening_), LISTEN_BACKLOG);
    arm();
}

AcceptWatch::~AcceptWatch()
{
    disarm();
    g_object_unref(listening_);
}

void AcceptWatch::arm()
{
    source_ = g_socket_create_source(listening_, G_IO_IN, nullptr);
    g_source_set_priority(source_, G_PRIORITY_DEFAULT - 1);
    // GLib takes a source that may not recurse out of its poll set while it
    // runs and puts it back after, and each change wakes the loop at once:
    // two writes, a read and an empty turn for every batch. Nothing here
    // runs the loop.
    g_source_set_can_recurse(source_, TRUE);
    g_source_set_callback(source_, G_SOURCE_FUNC(accept_cb), this, nullptr);
    g_source_set_static_name(source_, "accept-watch");
    g_source_attach(source_, nullptr);
}

void AcceptWatch::disarm()
{
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_clear_pointer(&source_, g_source_unref);
    }
    g_clear_handle_id(&retry_, g_source_remove);
}

gboolean AcceptWatch::rearm_cb(gpointer data)
{
    auto *self = static_cast<AcceptWatch *>(data);
    self->retry_ = 0;
    self->arm();
    return G_SOURCE_REMOVE;
}

// The source goes as the callback returns G_SOURCE_REMOVE.
gboolean AcceptWatch::pause(guint delay_ms)
{
    g_clear_pointer(&source_, g_source_unref);
    retry_ = named_source(g_timeout_add(delay_ms, rearm_cb, this), "accept-watch-rearm");
    return G_SOURCE_REMOVE;
}

gboolean AcceptWatch::accept_cb(GSocket *, GIOCondition, gpointer data)
{
    auto *self = static_cast<AcceptWatch *>(data);
    const gboolean more = self->accept_some();
    // The owner may end the watch here: nothing of it is touched after.
    if (self->events_.after_batch)
        self->events_.after_batch();
    return more;
}

gboolean AcceptWatch::accept_some()
{
    for (int n = 0; n < ACCEPTS_AT_ONCE; n++) {
        if (events_.room_for_one && !events_.room_for_one())
            return pause(NO_ROOM_MS);
        sockaddr_storage remote{};
        socklen_t length = sizeof remote;
        const int fd = accept4(g_socket_get_fd(listening_), reinterpret_cast<sockaddr *>(&remote),
                               &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            hand_over(fd, remote, length);
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return G_SOURCE_CONTINUE;
        case EMFILE:
        case ENFILE:
            return ran_short();
        case ENOBUFS:
        case ENOMEM:
            return pause(RETRY_MS);
        default:
            break;  // that connection is lost (ECONNABORTED, EPROTO...); the next may come
        }
    }
    return pause(0);
}

gboolean AcceptWatch::ran_short()
{
    if (!std::exchange(short_of_descriptors_, true) && events_.ran_short)
        events_.ran_short(address_, RETRY_MS);
    return pause(RETRY_MS);
}

void AcceptWatch::hand_over(int fd, const sockaddr_storage &remote, socklen_t length)
{
    if (std::exchange(short_of_descriptors_, false) && events_.accepting_again)
        events_.accepting_again(address_);
    if (events_.take)
        events_.take(fd, reinterpret_cast<const sockaddr *>(&remote), length);
    else
        close(fd);
}
