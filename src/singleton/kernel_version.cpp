#include "singleton/kernel_version.h"

#include <cstdio>

uint32_t ParseKernelRelease(const char* pszRelease)
{
    unsigned int uMajor = 0, uMinor = 0, uPatch = 0;
    if (pszRelease == nullptr ||
        std::sscanf(pszRelease, "%u.%u.%u", &uMajor, &uMinor, &uPatch) != 3) {
        return 0;
    }
    return uMajor * 65536u + uMinor * 256u + uPatch;
}
