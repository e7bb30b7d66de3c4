/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The least a receiver of event messages can do, the reference of
 * bench/monitor's ceiling: one thread, epoll, accept, read head and body,
 * answer 200, close, one line out ("TIME|-|-|Text|VALUE", VALUE the text of
 * the first <Text> element, TIME in UTC with microseconds).
 * Usage: minimal-receiver; prints "port N" first, on 127.0.0.1. */
#define _GNU_SOURCE
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* One thread serves many connections through a level-triggered epoll set: the listening socket is
   registered with a null pointer, a connection with its own heap buffer. Bytes gather there over
   as many events as they take to arrive. Once a request is complete or the buffer is full, its
   line is printed, the answer sent, and the connection closed and freed. */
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
    /* The 4 takes in the blank line. With a head of 100 bytes and "Content-Length: 20", the result
       is 0 until 120 bytes are held, then 120; without that header the body counts as empty. */
    size_t head = (size_t)(end - peer->data) + 4;
    size_t body = 0;
    for (const char *line = peer->data; line < end; line = strstr(line, "\r\n") + 2)
        if (strncasecmp(line, "Content-Length:", 15) == 0)
            body = strtoul(line + 15, NULL, 10);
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
    /* The prefix takes 37 bytes, so a value of up to 473 fits with the line feed; a longer one,
       like a missing element, leaves the value empty. */
    if (stop != NULL && (size_t)(stop - start - 6) < sizeof line - n - 1) {
        memcpy(line + n, start + 6, (size_t)(stop - start - 6));
        n += (size_t)(stop - start - 6);
    }
    line[n++] = '\n';
    if (write(STDOUT_FILENO, line, n) < 0)
        exit(0);
}

/* Closing the only descriptor also takes the connection out of the epoll set; the caller must not
   touch peer afterwards. */
static void finish(struct peer *peer)
{
    close(peer->fd);
    free(peer);
}

static void readable(struct peer *peer)
{
    ssize_t got = read(peer->fd, peer->data + peer->used, sizeof peer->data - peer->used);
    if (got <= 0) {
        finish(peer);
        return;
    }
    peer->used += (size_t)got;
    size_t size = request_size(peer);
    /* A full buffer is answered even when the request is incomplete: waiting on would make the
       next read ask for 0 bytes, return 0 and drop the connection unanswered. */
    if (size == 0 && peer->used < sizeof peer->data)
        return;
    print_line(peer, size ? size : peer->used);
    if (send(peer->fd, ANSWER, sizeof ANSWER - 1, MSG_NOSIGNAL) < 0) {
        /* closed all the same */
    }
    finish(peer);
}

int main(void)
{
    int listening = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in address = {.sin_family = AF_INET,
                                  .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t length = sizeof address;
    if (listening < 0 || bind(listening, (struct sockaddr *)&address, sizeof address) < 0 ||
        listen(listening, 1024) < 0 ||
        getsockname(listening, (struct sockaddr *)&address, &length) < 0) {
        perror("minimal-receiver");
        return 1;
    }
    printf("port %d\n", ntohs(address.sin_port));
    /* Later lines go out through write, past stdio's buffer; unflushed, the port would stay in it
       when standard output is a pipe. */
    fflush(stdout);
    int epoll = epoll_create1(0);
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
            /* One event may stand for several waiting connections; the non-blocking listening
               socket ends the loop when none is left. */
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
