#ifndef MOVRA_FUZZ_RESOLVER_INPUT_H
#define MOVRA_FUZZ_RESOLVER_INPUT_H

#include <cstddef>
#include <cstdint>

namespace movra_fuzz {

// Resolves a fixed set of queries in one ELF image and checks what any
// answer must satisfy.  Aborts on a broken invariant; returns normally
// otherwise, whatever the bytes.
void ResolveAll(const uint8_t* pData, size_t nSize);

}  // namespace movra_fuzz

#endif
