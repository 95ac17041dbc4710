// Built with only movraebpf::movraebpf linked; prints libbpf's version.
#include <movraebpf.h>

#include <bpf/libbpf.h>

#include <cstdio>

int main()
{
    std::printf("libbpf %u.%u\n", libbpf_major_version(), libbpf_minor_version());
    return 0;
}
