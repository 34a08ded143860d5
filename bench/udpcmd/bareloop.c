/* The baseline for udpcmd --batch: the same exchanges one after another with nothing but the
 * system calls, in C. bareloop FILE, one exchange a line: ADDRESS PORT TIMEOUT_MS PAYLOAD.
 * Prints "Antwort : " and the answer for each answer. Exit 0 every exchange answered, 2 some
 * had none, 1 a failure or a bad line. */

#include "bench/support/bare_exchange.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 64;
    FILE *in = fopen(argv[1], "r");
    if (!in)
        return 1;
    static char answer[8192];
    char line[512], address[64], payload[256];
    unsigned port;
    int timeout_ms;
    int status = 0;
    while (fgets(line, sizeof line, in)) {
        if (sscanf(line, "%63s %u %d %255s", address, &port, &timeout_ms, payload) != 4)
            return 1;
        struct in_addr a;
        if (inet_pton(AF_INET, address, &a) != 1)
            return 1;
        const long n = bare_exchange(ntohl(a.s_addr), (uint16_t)port, payload, strlen(payload),
                                     timeout_ms, answer, sizeof answer);
        if (n < 0)
            return 1;
        if (n == 0) {
            status = 2;
            continue;
        }
        fputs("Antwort : ", stdout);
        fwrite(answer, 1, (size_t)n, stdout);
        fputc('\n', stdout);
    }
    fclose(in);
    return status;
}
