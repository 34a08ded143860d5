#pragma once

/* The baseline the console's exchange is measured against: one command exchange with nothing
 * but the system calls, in C. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* socket, sendto, poll, recvfrom, close. address in host byte order. Returns the answer's
 * length, 0 when none came within timeout_ms, -1 on a failure. */
long bare_exchange(uint32_t address, uint16_t port, const char *payload, size_t length,
                   int timeout_ms, char *answer, size_t answer_size);

#ifdef __cplusplus
}
#endif
