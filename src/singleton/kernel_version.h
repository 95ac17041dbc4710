#ifndef MOVRAEBPF_KERNEL_VERSION_H
#define MOVRAEBPF_KERNEL_VERSION_H

#include <cstdint>

// "5.15.0-91-generic" -> 5*65536 + 15*256 + 0; 0 unless three numbers parse.
// Parts are not clamped, so a patch above 255 spills into the minor byte.
uint32_t ParseKernelRelease(const char* pszRelease);

#endif
