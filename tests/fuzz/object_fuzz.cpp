// libFuzzer entry: the bytes are both a BPF object file for the pre-check
// and a record for the BTF decoder.
#include "object_input.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    movra_fuzz::CheckObject(pData, nSize);
    movra_fuzz::DecodeRecord(MOVRA_FUZZ_RECORD_OBJECT, pData, nSize);
    return 0;
}
