/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The event messages of a device as many embedded devices send them, for
 * bench/monitor's ceiling: each NOTIFY on a connection of its own, head and
 * body in one write, only the status line of the answer read, then the
 * connection closed and the next one opened; one NOTIFY in flight.
 * Usage: one-write-device HOST PORT PATH SID SECONDS
 * (HOST a numeric address of either family: 127.0.0.1, ::1, fe80::1%eth0)
 * Waits for a line on standard input, then sends "SEQ REALTIME_US" values
 * of the variable Text (SEQ from 0) for SECONDS, and prints one line:
 *   sent N answered N failed N first_us T last_us T
 *   latencies US:COUNT...
 * (realtime µs of the first send and the last answer; the times from each
 * write to its status line, in 10 µs steps, the last step holding all
 * that took longer). */
#define _GNU_SOURCE
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define STEP_US 10
#define STEPS 10000 /* up to 100 ms */
#define TIMEOUT_S 10

static long long now_us(clockid_t clock)
{
    struct timespec now;
    clock_gettime(clock, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

/* Reads until the end of the status line: its code, or -1. */
static int status_code(int fd)
{
    char line[256];
    size_t used = 0;
    while (used < sizeof line - 1) {
        ssize_t got = read(fd, line + used, sizeof line - 1 - used);
        if (got <= 0)
            return -1;
        used += (size_t)got;
        line[used] = '\0';
        if (strstr(line, "\r\n") != NULL)
            break;
    }
    int code = -1;
    return sscanf(line, "HTTP/1.%*d %d", &code) == 1 ? code : -1;
}

static int connected(const struct addrinfo *address)
{
    int fd = socket(address->ai_family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    struct timeval bound = {.tv_sec = TIMEOUT_S};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (connect(fd, address->ai_addr, address->ai_addrlen) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: one-write-device HOST PORT PATH SID SECONDS\n");
        return 2;
    }
    struct addrinfo hints = {.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV,
                             .ai_socktype = SOCK_STREAM};
    struct addrinfo *address = NULL;
    int unusable = getaddrinfo(argv[1], argv[2], &hints, &address);
    if (unusable != 0) {
        fprintf(stderr, "one-write-device: %s port %s: %s\n", argv[1], argv[2],
                gai_strerror(unusable));
        return 2;
    }
    /* The HOST header: an IPv6 address in brackets, without its zone, which
     * is ours alone. */
    char host[INET6_ADDRSTRLEN + 3];
    if (address->ai_family == AF_INET6)
        snprintf(host, sizeof host, "[%.*s]", (int)strcspn(argv[1], "%"), argv[1]);
    else
        snprintf(host, sizeof host, "%s", argv[1]);
    const long long seconds_us = (long long)(atof(argv[5]) * 1e6);
    static unsigned long long steps[STEPS];
    char go[16];
    if (fgets(go, sizeof go, stdin) == NULL)
        return 0;

    unsigned long long sent = 0, answered = 0, failed = 0;
    const long long first_us = now_us(CLOCK_REALTIME);
    long long last_us = first_us;
    const long long end = now_us(CLOCK_MONOTONIC) + seconds_us;
    while (now_us(CLOCK_MONOTONIC) < end) {
        char body[256], request[1024];
        int body_size = snprintf(body, sizeof body,
                                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                 "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
                                 "<e:property><Text>%llu %lld</Text></e:property>"
                                 "</e:propertyset>",
                                 sent, now_us(CLOCK_REALTIME));
        int size = snprintf(request, sizeof request,
                            "NOTIFY %s HTTP/1.1\r\nHOST: %s:%s\r\n"
                            "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
                            "CONTENT-LENGTH: %d\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
                            "SID: %s\r\nSEQ: %llu\r\n\r\n%s",
                            argv[3], host, argv[2], body_size, argv[4], sent + 1, body);
        int fd = connected(address);
        if (fd < 0) {
            perror("one-write-device: connect");
            return 1;
        }
        const long long wrote_us = now_us(CLOCK_MONOTONIC);
        const ssize_t out = send(fd, request, (size_t)size, MSG_NOSIGNAL);
        sent++;
        const int code = out == size ? status_code(fd) : -1;
        const long long took_us = now_us(CLOCK_MONOTONIC) - wrote_us;
        close(fd);
        if (code == 200) {
            answered++;
            last_us = now_us(CLOCK_REALTIME);
        } else {
            failed++;
        }
        steps[took_us / STEP_US < STEPS ? took_us / STEP_US : STEPS - 1]++;
    }
    printf("sent %llu answered %llu failed %llu first_us %lld last_us %lld\nlatencies", sent,
           answered, failed, first_us, last_us);
    for (int i = 0; i < STEPS; i++)
        if (steps[i] != 0)
            printf(" %d:%llu", i * STEP_US, steps[i]);
    printf("\n");
    freeaddrinfo(address);
    return 0;
}
