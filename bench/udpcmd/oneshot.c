/* A one-shot command sender in plain C: the floor for a whole process that sends one datagram
 * and waits for its answer. oneshot ADDRESS PORT PAYLOAD TIMEOUT_MS; prints the answer.
 * Exit 0 answer, 2 none, 1 failure. */

#include "bench/support/bare_exchange.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 5)
        return 64;
    struct in_addr a;
    if (inet_pton(AF_INET, argv[1], &a) != 1)
        return 64;
    static char answer[8192];
    const long n = bare_exchange(ntohl(a.s_addr), (uint16_t)atoi(argv[2]), argv[3],
                                 strlen(argv[3]), atoi(argv[4]), answer, sizeof answer);
    if (n < 0)
        return 1;
    if (n == 0)
        return 2;
    fwrite(answer, 1, (size_t)n, stdout);
    fputc('\n', stdout);
    return 0;
}
