/* The baseline for udpcmd --batch --parallel N: the same exchanges, up to N in flight at once,
 * with nothing but the system calls, in C: one epoll loop, each exchange its own socket (socket,
 * sendto, wait readable, recvfrom, close). bareparallel N FILE, one exchange a line:
 * ADDRESS PORT PAYLOAD. Waits without limit. Exit 0 every exchange answered, 1 a failure or a
 * bad line. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

struct target
{
    struct sockaddr_in to;
    char payload[256];
};

int main(int argc, char **argv)
{
    if (argc != 3)
        return 64;
    const int parallel = atoi(argv[1]);
    FILE *in = fopen(argv[2], "r");
    if (!in || parallel < 1)
        return 1;
    struct target *targets = NULL;
    size_t count = 0, capacity = 0;
    char line[512], address[64], payload[256];
    unsigned port;
    while (fgets(line, sizeof line, in)) {
        if (sscanf(line, "%63s %u %255s", address, &port, payload) != 3)
            return 1;
        if (count == capacity) {
            capacity = capacity ? 2 * capacity : 1024;
            targets = realloc(targets, capacity * sizeof *targets);
        }
        struct target *t = &targets[count++];
        memset(&t->to, 0, sizeof t->to);
        t->to.sin_family = AF_INET;
        t->to.sin_port = htons((uint16_t)port);
        if (inet_pton(AF_INET, address, &t->to.sin_addr) != 1)
            return 1;
        strcpy(t->payload, payload);
    }
    fclose(in);

    const int ep = epoll_create1(0);
    struct epoll_event events[256];
    static char answer[8192];
    size_t next = 0, done = 0;
    int inFlight = 0;
    while (done < count) {
        while (next < count && inFlight < parallel) {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            const struct target *t = &targets[next++];
            const size_t length = strlen(t->payload);
            if (fd < 0 || sendto(fd, t->payload, length, 0, (const struct sockaddr *)&t->to,
                                 sizeof t->to) != (ssize_t)length)
                return 1;
            struct epoll_event e = {.events = EPOLLIN, .data.fd = fd};
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
            ++inFlight;
        }
        const int n = epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (recv(fd, answer, sizeof answer, MSG_DONTWAIT) < 0)
                return 1;
            close(fd);  /* leaves the epoll set with it */
            --inFlight;
            ++done;
        }
    }
    fputs("answered\n", stdout);
    return 0;
}
