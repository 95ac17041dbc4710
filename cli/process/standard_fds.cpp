#include "process/standard_fds.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace movra_cli {

bool FillClosedStandardFds()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor, which is fd itself: the ones below are open.
        const int nNull = open("/dev/null", O_RDWR | O_NOCTTY);
        if (nNull < 0) {
            return false;
        }
        if (nNull != fd) {
            const bool bMoved = dup2(nNull, fd) == fd;
            close(nNull);
            if (!bMoved) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace movra_cli
