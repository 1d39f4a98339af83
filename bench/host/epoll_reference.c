/* The reference that lumaro-host is measured against: one thread, one epoll set, doing the protocol's
 * own work for binary frames and nothing else. It greets each device with the 17-byte greeting, walks the
 * records of every whole frame (reading each field the decoder reads), answers modes 1 and 2 with the
 * acknowledgement and other modes with 16 zero bytes, and prints nothing but its port.
 *
 *   lumaro-epoll-reference [PORT]     (0 or none: a port the system picks; "listening on port N" on stderr)
 *
 * SIGTERM or SIGINT end it. */
#define _GNU_SOURCE /* accept4 */
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { HEADER = 16, RECORD = 52, MAX_FRAME = 16 * 1024 * 1024, MAX_EVENTS = 64 };

struct conn {
    int fd;
    uint8_t* data;
    size_t size, capacity;
};

static volatile sig_atomic_t g_stop;
static volatile uint32_t g_sink; /* keeps the record walk from being optimised away */

static void on_signal(int sig) {
    (void)sig;
    g_stop = 1;
}

static uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void checksum(uint8_t* block) {
    uint32_t sum = 0;
    for (int i = 0; i < 14; ++i) sum += block[i];
    block[14] = (uint8_t)sum;
    block[15] = (uint8_t)(sum >> 8);
}

static int send_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

/* Reads the fields of each record as the decoder does; answers the device ID of the last one. */
static uint32_t walk_records(const uint8_t* body, uint32_t count, uint32_t device_id) {
    uint32_t acc = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* rec = body + (size_t)k * RECORD;
        if (rec[0] == 1 || rec[0] == 4) {
            acc += (uint32_t)(rec[1] & 0x3F) + (rec[1] >> 6) + le32(rec + 4) + le16(rec + 8) + le16(rec + 10);
            device_id = le16(rec + 12);
        } else if (rec[0] == 6) {
            acc += le32(rec + 4) + le16(rec + 8) + le16(rec + 10);
            device_id = le16(rec + 20);
        } else {
            break;
        }
        for (int i = 20; i < RECORD; ++i) acc += rec[i];
    }
    g_sink += acc;
    return device_id;
}

/* Handles every whole frame in the connection's buffer; -1 when the connection must go. */
static int handle_frames(struct conn* c) {
    size_t at = 0;
    while (c->size - at >= HEADER) {
        const uint8_t* f = c->data + at;
        if (f[0] != 0x33 || f[1] != 0x99) {
            ++at; /* not a frame's start: looked for further on, as the decoder does */
            continue;
        }
        uint32_t body = le32(f + 8);
        if ((uint64_t)body + HEADER > MAX_FRAME) {
            ++at;
            continue;
        }
        if (c->size - at < HEADER + (size_t)body)
            break;
        uint16_t mode = le16(f + 12);
        uint32_t count = body / RECORD;
        uint8_t reply[16] = {0};
        uint32_t device_id = walk_records(f + HEADER, mode != 0 ? count : 0, 0);
        if (mode != 0 && count > 0 && (mode == 1 || mode == 2)) {
            reply[0] = 0x55;
            reply[1] = 0xAA;
            reply[2] = (uint8_t)device_id;
            reply[3] = 0x40;
            checksum(reply);
        }
        if (send_all(c->fd, reply, sizeof reply) != 0)
            return -1;
        at += HEADER + body;
    }
    memmove(c->data, c->data + at, c->size - at);
    c->size -= at;
    return 0;
}

static int read_some(struct conn* c) {
    for (;;) {
        if (c->capacity - c->size < 65536) {
            size_t want = c->capacity * 2 > c->size + 65536 ? c->capacity * 2 : c->size + 65536;
            if (want > (size_t)MAX_FRAME * 2)
                return -1;
            uint8_t* grown = realloc(c->data, want);
            if (grown == NULL)
                return -1;
            c->data = grown;
            c->capacity = want;
        }
        ssize_t r = recv(c->fd, c->data + c->size, c->capacity - c->size, 0);
        if (r > 0) {
            c->size += (size_t)r;
            if (handle_frames(c) != 0)
                return -1;
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (r < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

int main(int argc, char** argv) {
    int port = argc > 1 ? atoi(argv[1]) : 0;
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in name;
    memset(&name, 0, sizeof name);
    name.sin_family = AF_INET;
    name.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    name.sin_port = htons((uint16_t)port);
    socklen_t length = sizeof name;
    if (bind(listener, (struct sockaddr*)&name, sizeof name) != 0 || listen(listener, 128) != 0 ||
        getsockname(listener, (struct sockaddr*)&name, &length) != 0) {
        perror("lumaro-epoll-reference");
        return 1;
    }
    fprintf(stderr, "listening on port %d\n", ntohs(name.sin_port));

    int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = NULL};
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    static const uint8_t greeting_header[16] = {0x55, 0xAA, 0x00, 0xA9};
    uint8_t greeting[17] = {0};
    memcpy(greeting, greeting_header, 16);
    checksum(greeting);

    struct epoll_event events[MAX_EVENTS];
    while (!g_stop) {
        int n = epoll_wait(ep, events, MAX_EVENTS, 200);
        for (int i = 0; i < n; ++i) {
            struct conn* c = events[i].data.ptr;
            if (c == NULL) {
                int fd;
                while ((fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    struct conn* fresh = calloc(1, sizeof *fresh);
                    if (fresh == NULL || send_all(fd, greeting, sizeof greeting) != 0) {
                        free(fresh);
                        close(fd);
                        continue;
                    }
                    fresh->fd = fd;
                    struct epoll_event add = {.events = EPOLLIN | EPOLLRDHUP, .data.ptr = fresh};
                    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &add);
                }
                continue;
            }
            if (read_some(c) != 0 || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, NULL);
                close(c->fd);
                free(c->data);
                free(c);
            }
        }
    }
    return 0;
}
