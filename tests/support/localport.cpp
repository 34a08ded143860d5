/*
 * Asks the kernel through getsockname() which port a descriptor is bound to; failures and sockets
 * of other families give 0.
 */
#include "tests/support/localport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace testsupport {

quint16 localPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return 0;
    return ntohs(sa.sin_port);
}

} // namespace testsupport
