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

// The file's bytes, read through one descriptor.  False when it cannot be
// read or is no ELF file at all: strError says why (without the file name)
// and errno is open(2)'s or read(2)'s, EINVAL for what is not a regular
// file, EFBIG for one too large, ENOEXEC for one that is not ELF.
bool ReadBpfObjectFile(const std::string& strPath, std::string& image, std::string& strError);

// Checks the image (CheckBpfElfImage) and opens it through libbpf, not
// loaded, named as an object opened from strPath is.  Whoever read the
// bytes, they are checked here, on a copy libelf may write to.  nullptr
// with strError and errno (ENOEXEC, or libbpf's own) when refused.
bpf_object* OpenCheckedBpfImage(const std::string& strPath, std::string image,
                                std::string& strError);

// ReadBpfObjectFile, then OpenCheckedBpfImage.  Never touches libbpf's
// print function.
bpf_object* OpenCheckedBpfObject(const std::string& strPath, std::string& strError);

// An object file read once and opened from those bytes: what is checked,
// described and loaded later are the same bytes, however often they are
// looked at, and the path is never opened again.
class CheckedObject {
public:
    CheckedObject() = default;
    ~CheckedObject();
    CheckedObject(const CheckedObject&) = delete;
    CheckedObject& operator=(const CheckedObject&) = delete;

    // False with strError and errno as OpenCheckedBpfObject's.
    bool Open(const std::string& strPath, std::string& strError);

    const std::string& Path() const { return m_strPath; }
    // The bytes that were checked: what the loader is handed.
    const std::string& Image() const { return m_image; }
    // Opened, never loaded; null until Open() succeeds.
    bpf_object* Object() const { return m_pObj; }

private:
    std::string m_strPath;
    std::string m_image;
    bpf_object* m_pObj = nullptr;
};

}  // namespace movra

#endif
