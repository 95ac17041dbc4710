// An object's BTF, checked before libbpf opens the object.  libbpf 1.1
// follows every type id and string offset it finds in BTF without asking
// whether it exists, and crashes on one that does not; later releases check
// them as this does.
#ifndef MOVRA_BTF_CHECK_H
#define MOVRA_BTF_CHECK_H

#include <cstddef>
#include <string>

namespace movra {

// True when libbpf parses the raw .BTF section and every type's name and
// every type it refers to exist.  Otherwise false, with strError saying
// what is wrong.
bool CheckBtfSection(const void* pData, std::size_t nSize, std::string& strError);

}  // namespace movra

#endif
