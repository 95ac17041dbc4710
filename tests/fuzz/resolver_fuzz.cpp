// libFuzzer entry: the bytes are an ELF image handed to the resolver.
#include "resolver_input.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    movra_fuzz::ResolveAll(pData, nSize);
    return 0;
}
