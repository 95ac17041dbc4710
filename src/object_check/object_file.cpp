#include "object_file.h"

#include "bpf_elf_check.h"

#include <bpf/libbpf.h>
#include <libelf.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace movra {
namespace {

// Far beyond any BPF object (the kernel's BTF is a few MiB), and small enough
// to read into memory.
constexpr off_t kMaxObjectSize = off_t(1) << 30;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

bool Refuse(std::string& strError, const std::string& strWhy, int& nErr, int nWhy)
{
    strError = strWhy;
    nErr = nWhy;
    return false;
}

// Up to nSize bytes from the start, fewer if the file shrank meanwhile.
bool ReadAt(int fd, char* pBuf, size_t nSize, size_t& nRead)
{
    nRead = 0;
    while (nRead < nSize) {
        const ssize_t n = pread(fd, pBuf + nRead, nSize - nRead, static_cast<off_t>(nRead));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        nRead += static_cast<size_t>(n);
    }
    return true;
}

// The file's bytes, read through one descriptor, or false with the reason.
bool ReadObject(const std::string& strPath, std::string& image, std::string& strError, int& nErr)
{
    // libbpf would open the file named up to the NUL: another one than asked for.
    if (strPath.find('\0') != std::string::npos) {
        return Refuse(strError, "the path goes on past a NUL byte, which no file name holds", nErr,
                      EINVAL);
    }
    // Never blocks: a FIFO opens at once, and is refused below.
    const Descriptor fd(open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) {
        nErr = errno;
        return Refuse(strError, std::string("cannot open: ") + std::strerror(nErr), nErr, nErr);
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Refuse(strError, "not a regular file", nErr, EINVAL);
    }
    // What is not ELF at all is told so before its size matters.
    char magic[SELFMAG] = {};
    size_t nRead = 0;
    if (!ReadAt(fd.Get(), magic, sizeof(magic), nRead)) {
        nErr = errno;
        return Refuse(strError, std::string("cannot read: ") + std::strerror(nErr), nErr, nErr);
    }
    if (nRead == 0) {
        return Refuse(strError, "not an ELF file (it is empty)", nErr, ENOEXEC);
    }
    if (nRead < sizeof(magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) {
        return Refuse(strError, "not an ELF file", nErr, ENOEXEC);
    }
    if (st.st_size > kMaxObjectSize) {
        return Refuse(strError,
                      "too large for a BPF object (" + std::to_string(st.st_size) + " bytes)", nErr,
                      EFBIG);
    }
    image.resize(static_cast<size_t>(st.st_size));
    if (!ReadAt(fd.Get(), image.data(), image.size(), nRead)) {
        nErr = errno;
        return Refuse(strError, std::string("cannot read: ") + std::strerror(nErr), nErr, nErr);
    }
    image.resize(nRead);
    return true;
}

}  // namespace

std::string BpfObjectName(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    const std::string strBase = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    return strBase.substr(0, strBase.find('.'));
}

bool ReadBpfObjectFile(const std::string& strPath, std::string& image, std::string& strError)
{
    int nErr = 0;
    if (!ReadObject(strPath, image, strError, nErr)) {
        image.clear();
        errno = nErr;
        return false;
    }
    return true;
}

bpf_object* OpenCheckedBpfImage(const std::string& strPath, std::string image,
                                std::string& strError)
{
    if (!CheckBpfElfImageInPlace(image.data(), image.size(), strError)) {
        errno = ENOEXEC;
        return nullptr;
    }
    const std::string strName = BpfObjectName(strPath);
    LIBBPF_OPTS(bpf_object_open_opts, opts, .object_name = strName.c_str());
    // libbpf 1.1 is done with the image when this returns: it copies the
    // programs, data and BTF out and lets go of the ELF before it returns.
    bpf_object* pObj = bpf_object__open_mem(image.data(), image.size(), &opts);
    if (pObj == nullptr || libbpf_get_error(pObj) != 0) {
        const int nErr = errno;
        char szWhy[128];
        libbpf_strerror(nErr, szWhy, sizeof(szWhy));
        strError = std::string("libbpf cannot open it as a BPF object (") + szWhy + ")";
        errno = nErr;
        return nullptr;
    }
    return pObj;
}

bpf_object* OpenCheckedBpfObject(const std::string& strPath, std::string& strError)
{
    std::string image;
    if (!ReadBpfObjectFile(strPath, image, strError)) {
        return nullptr;
    }
    return OpenCheckedBpfImage(strPath, std::move(image), strError);
}

CheckedObject::~CheckedObject()
{
    bpf_object__close(m_pObj);
}

bool CheckedObject::Open(const std::string& strPath, std::string& strError)
{
    bpf_object__close(m_pObj);
    m_pObj = nullptr;
    m_strPath = strPath;
    if (!ReadBpfObjectFile(strPath, m_image, strError)) {
        return false;
    }
    m_pObj = OpenCheckedBpfImage(strPath, m_image, strError);
    if (m_pObj == nullptr) {
        m_image.clear();
        return false;
    }
    return true;
}

}  // namespace movra
