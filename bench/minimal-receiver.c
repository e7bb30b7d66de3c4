/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The least a receiver of event messages can do, the reference of
 * bench/monitor's ceiling: one thread, epoll, accept, read head and body,
 * answer 200, close, one line out ("TIME|-|-|Text|VALUE", VALUE the text of
 * the first <Text> element, TIME in UTC with microseconds).
 * Usage: minimal-receiver [ADDRESS]; listens on ADDRESS (127.0.0.1, or an
 * IPv6 address such as ::1) and prints "port N" first. */
#define _GNU_SOURCE
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Bounds head and body together, since both are gathered in the one buffer that each connection
   carries. */
#define MOST_BYTES (1 << 16)

struct peer {
    int fd;
    size_t used;
    char data[MOST_BYTES];
};

static const char ANSWER[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

/* Bytes the whole request takes, or 0 while it is not complete. */
static size_t request_size(const struct peer *peer)
{
    const char *end = memmem(peer->data, peer->used, "\r\n\r\n", 4);
    if (end == NULL)
        return 0;
    size_t head = (size_t)(end - peer->data) + 4;
    size_t body = 0;
    /* Steps from line to line; the last header's line break is the start of the blank line, so the
       step past it lands beyond end and stops the loop. Without a Content-Length the body counts
       as 0, and of several the last one wins. */
    for (const char *line = peer->data; line < end; line = strstr(line, "\r\n") + 2)
        if (strncasecmp(line, "Content-Length:", 15) == 0)
            body = strtoul(line + 15, NULL, 10);
    /* With a head of 120 bytes and a Content-Length of 30, 149 bytes held give 0 and 150 give 150. */
    return peer->used >= head + body ? head + body : 0;
}

static void print_line(const struct peer *peer, size_t size)
{
    struct timespec now;
    struct tm utc;
    char line[512];
    clock_gettime(CLOCK_REALTIME, &now);
    gmtime_r(&now.tv_sec, &utc);
    size_t n = strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%S", &utc);
    n += (size_t)snprintf(line + n, sizeof line - n, ".%06ldZ|-|-|Text|", now.tv_nsec / 1000);
    const char *start = memmem(peer->data, size, "<Text>", 6);
    const char *stop = start != NULL ? memmem(start, size - (size_t)(start - peer->data), "</Text>", 7)
                                     : NULL;
    /* The text must leave a byte for the newline: the prefix takes 37 bytes, so up to 473 bytes of
       text fit. A missing or longer text leaves VALUE empty, but the line is still printed. */
    if (stop != NULL && (size_t)(stop - start - 6) < sizeof line - n - 1) {
        memcpy(line + n, start + 6, (size_t)(stop - start - 6));
        n += (size_t)(stop - start - 6);
    }
    line[n++] = '\n';
    if (write(STDOUT_FILENO, line, n) < 0)
        exit(0);
}

/* Closing also takes the descriptor out of the epoll set, as nothing duplicates it. A batch names
   each descriptor at most once, so no later event in it points to the freed peer. */
static void finish(struct peer *peer)
{
    close(peer->fd);
    free(peer);
}

static void readable(struct peer *peer)
{
    /* One read per event is enough: epoll is level-triggered here and reports the descriptor again
       while bytes remain. */
    ssize_t got = read(peer->fd, peer->data + peer->used, sizeof peer->data - peer->used);
    if (got <= 0) {
        finish(peer);
        return;
    }
    peer->used += (size_t)got;
    size_t size = request_size(peer);
    /* A full buffer is answered even if the request is incomplete, because the next read would
       have no space left and return 0. */
    if (size == 0 && peer->used < sizeof peer->data)
        return;
    print_line(peer, size ? size : peer->used);
    /* MSG_NOSIGNAL keeps a peer that has already gone from ending the process with SIGPIPE. */
    if (send(peer->fd, ANSWER, sizeof ANSWER - 1, MSG_NOSIGNAL) < 0) {
        /* closed all the same */
    }
    finish(peer);
}

/* A listening socket on a numeric address, either family: its descriptor and
 * port, or -1. */
static int listen_on(const char *host, int *port)
{
    struct addrinfo hints = {.ai_flags = AI_NUMERICHOST | AI_PASSIVE, .ai_socktype = SOCK_STREAM};
    struct addrinfo *found = NULL;
    /* Port "0" lets the kernel choose a free port, which getsockname reads back below. */
    int failed = getaddrinfo(host, "0", &hints, &found);
    if (failed != 0) {
        fprintf(stderr, "minimal-receiver: %s: %s\n", host, gai_strerror(failed));
        return -1;
    }
    /* Non-blocking, because main accepts until accept4 fails; a blocking socket would hang there
       and starve the open connections. */
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_storage address;
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) < 0 || listen(fd, 1024) < 0 ||
        getsockname(fd, (struct sockaddr *)&address, &length) < 0) {
        perror("minimal-receiver");
        if (fd >= 0)
            close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    *port = ntohs(address.ss_family == AF_INET6 ? ((struct sockaddr_in6 *)&address)->sin6_port
                                                : ((struct sockaddr_in *)&address)->sin_port);
    return fd;
}

int main(int argc, char **argv)
{
    if (argc > 2) {
        fprintf(stderr, "usage: minimal-receiver [ADDRESS]\n");
        return 2;
    }
    int port = 0;
    int listening = listen_on(argc == 2 ? argv[1] : "127.0.0.1", &port);
    if (listening < 0)
        return 1;
    printf("port %d\n", port);
    /* The event lines go out through write, past stdio's buffer, so the port must be flushed now
       to come first. */
    fflush(stdout);
    int epoll = epoll_create1(0);
    /* A null pointer marks the listening socket; connections carry their peer instead. */
    struct epoll_event event = {.events = EPOLLIN, .data.ptr = NULL};
    epoll_ctl(epoll, EPOLL_CTL_ADD, listening, &event);
    for (;;) {
        struct epoll_event ready[64];
        int count = epoll_wait(epoll, ready, 64, -1);
        for (int i = 0; i < count; i++) {
            if (ready[i].data.ptr != NULL) {
                readable(ready[i].data.ptr);
                continue;
            }
            int fd;
            while ((fd = accept4(listening, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
                struct peer *peer = malloc(sizeof *peer);
                peer->fd = fd;
                peer->used = 0;
                struct epoll_event in = {.events = EPOLLIN, .data.ptr = peer};
                epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &in);
            }
        }
    }
}
