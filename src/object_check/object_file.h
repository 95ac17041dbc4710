// A BPF object file, opened once: the bytes that are checked are the bytes
// libbpf parses.  Opening the path again after the check would let a file
// swapped in meanwhile (a FIFO, a malformed object) reach libbpf unchecked.
#ifndef MOVRA_OBJECT_FILE_H
#define MOVRA_OBJECT_FILE_H

#include <string>

struct bpf_object;

namespace movra {

// The name libbpf gives an object it opens from strPath: the file's base
// name up to its first '.'.  Its .bss, .data and .rodata maps are named
// after it, so an object opened from memory must carry the same one.
std::string BpfObjectName(const std::string& strPath);

// Reads the file once, checks the image (CheckBpfElfImage) and opens that
// image through libbpf, not loaded.  nullptr when the file is refused or
// libbpf cannot open it: strError says why (without the file name) and
// errno is open(2)'s or read(2)'s, EINVAL for what is not a regular file,
// EFBIG for one too large, ENOEXEC for one that is not a BPF object, or
// libbpf's own.  Never touches libbpf's print function.
bpf_object* OpenCheckedBpfObject(const std::string& strPath, std::string& strError);

}  // namespace movra

#endif
