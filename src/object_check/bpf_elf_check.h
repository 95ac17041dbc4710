// What can be checked of a BPF object file before libbpf parses it.  libbpf
// trusts the ELF it is given, and 1.1 crashes on some malformed files; these
// checks turn the malformations we know of into an error message instead.
#ifndef MOVRA_BPF_ELF_CHECK_H
#define MOVRA_BPF_ELF_CHECK_H

#include <cstddef>
#include <string>

namespace movra {

// True when the image is a 64-bit little-endian relocatable ELF object for
// the BPF machine (or none, as older LLVM wrote) whose section headers, section contents, symbols and
// relocations all lie inside the file, and whose BTF refers only to types
// and strings it has.  Otherwise false, with strError saying what is wrong
// (without the file name).
bool CheckBpfElfImage(const void* pData, std::size_t nSize, std::string& strError);
// The same on an image of the caller's that libelf may write to, as libbpf's
// does when it is given the image next.
bool CheckBpfElfImageInPlace(char* pImage, std::size_t nSize, std::string& strError);

}  // namespace movra

#endif
