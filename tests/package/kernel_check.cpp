// Exit 0 when this process can run BPF probes; otherwise names what is
// missing and exits 1.  The package tests run it before the example hosts.
#include "kernel_env.h"

#include <cstdio>

int main()
{
    const std::string strMissing = movra_test::MissingKernelFeature();
    if (!strMissing.empty()) {
        std::printf("%s\n", strMissing.c_str());
        return 1;
    }
    return 0;
}
