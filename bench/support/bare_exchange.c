#include "bench/support/bare_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

long bare_exchange(uint32_t address, uint16_t port, const char *payload, size_t length,
                   int timeout_ms, char *answer, size_t answer_size)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in to = {0};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    long result = -1;
    if (sendto(fd, payload, length, 0, (const struct sockaddr *)&to, sizeof to) == (ssize_t)length) {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, timeout_ms);
        if (ready == 0) {
            result = 0;
        } else if (ready > 0) {
            struct sockaddr_in from;
            socklen_t from_length = sizeof from;
            result = (long)recvfrom(fd, answer, answer_size, 0, (struct sockaddr *)&from,
                                    &from_length);
        }
    }
    close(fd);
    return result;
}
