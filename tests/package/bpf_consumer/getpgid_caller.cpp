// Says who it is and who started it, then calls getpgid, so that the
// example object's records can be matched to what the kernel told it.
#include <cstdio>
#include <unistd.h>

int main()
{
    std::printf("caller pid=%d ppid=%d\n", static_cast<int>(getpid()), static_cast<int>(getppid()));
    std::fflush(stdout);
    for (int i = 0; i < 3; ++i) {
        getpgid(0);
    }
    return 0;
}
