#ifndef MOVRA_FUZZ_OBJECT_INPUT_H
#define MOVRA_FUZZ_OBJECT_INPUT_H

#include <cstddef>
#include <cstdint>

namespace movra_fuzz {

// The bytes as a BPF object file: the pre-check that stands before libbpf
// must answer, whatever they are.
void CheckObject(const uint8_t* pData, size_t nSize);

// The bytes as a record of every type in the record-kinds fixture, the way
// the kernel may hand over any length: the JSON must parse and the text
// must be one line.  Aborts on a broken invariant.
void DecodeRecord(const char* pszObject, const uint8_t* pData, size_t nSize);

}  // namespace movra_fuzz

#endif
