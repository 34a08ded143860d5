/* The baseline udpmodule is measured against: an echo responder with nothing but the system
 * calls, in C. bare_echo ADDRESS PORT binds (port 0: a free one), prints the port it got on
 * standard output and answers every datagram, to its sender, with the datagram itself, until
 * it is killed. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 64;
    struct sockaddr_in sa = {0};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &sa.sin_addr) != 1)
        return 64;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0)
        return 1;
    socklen_t length = sizeof sa;
    getsockname(fd, (struct sockaddr *)&sa, &length);
    printf("%u\n", (unsigned)ntohs(sa.sin_port));
    fflush(stdout);
    static char buffer[65536];
    for (;;) {
        struct sockaddr_in from;
        socklen_t from_length = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (struct sockaddr *)&from, &from_length);
        if (n >= 0)
            sendto(fd, buffer, (size_t)n, 0, (struct sockaddr *)&from, from_length);
    }
}
