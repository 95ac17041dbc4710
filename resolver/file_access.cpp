#include "file_access.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace movra {
namespace {

bool RegularOrWhy(const struct stat& st, std::string& strWhy)
{
    if (S_ISREG(st.st_mode)) {
        return true;
    }
    strWhy = "not a regular file (it is " + FileKind(st.st_mode) + ")";
    return false;
}

}  // namespace

std::string FileKind(mode_t uMode)
{
    switch (uMode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "of an unknown kind";
    }
}

bool CheckRegularFile(const std::string& strPath, std::string& strWhy)
{
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) {
        strWhy = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    return RegularOrWhy(st, strWhy);
}

bool IsRegularFile(const std::string& strPath, bool bExecutable)
{
    struct stat st;
    // One execute bit of the three is enough: 0744 passes, 0644 does not.
    return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (!bExecutable || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0);
}

OpenFile::~OpenFile()
{
    close(m_nFd);
}

std::string OpenFile::ProcPath() const
{
    return "/proc/self/fd/" + std::to_string(m_nFd);
}

namespace {

// Takes nFd (open for reading): kept when it is a regular file, else closed.
std::shared_ptr<const OpenFile> KeepRegular(int nFd, std::string& strWhy)
{
    struct stat st;
    if (fstat(nFd, &st) != 0) {
        strWhy = std::string("cannot stat: ") + std::strerror(errno);
        close(nFd);
        return nullptr;
    }
    if (!RegularOrWhy(st, strWhy)) {
        close(nFd);
        return nullptr;
    }
    return std::make_shared<const OpenFile>(nFd);
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

std::shared_ptr<const OpenFile> OpenRegular(const std::string& strPath, std::string& strWhy)
{
    // Opening a FIFO for reading waits for a writer, and a device may do
    // anything: look first, and open without blocking in case the file was
    // swapped in between.
    if (!CheckRegularFile(strPath, strWhy)) {
        return nullptr;
    }
    const int fd = open(strPath.c_str(), kReadFlags);
    if (fd < 0) {
        strWhy = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    return KeepRegular(fd, strWhy);
}

std::shared_ptr<const OpenFile> ReopenRegular(int nPathFd, std::string& strWhy)
{
    struct stat st;
    // An O_PATH descriptor can be examined with fstat but not read, hence the second open below.
    // nPathFd is closed on every way out.
    if (fstat(nPathFd, &st) != 0) {
        strWhy = std::string("cannot stat: ") + std::strerror(errno);
        close(nPathFd);
        return nullptr;
    }
    if (!RegularOrWhy(st, strWhy)) {
        close(nPathFd);
        return nullptr;
    }
    const int fd = open(("/proc/self/fd/" + std::to_string(nPathFd)).c_str(), kReadFlags);
    // Saved before close, which may overwrite errno. The close itself has to wait until after the
    // open, whose /proc/self/fd name exists only while nPathFd does.
    const int nErrno = errno;
    close(nPathFd);
    if (fd < 0) {
        strWhy = std::string("cannot open: ") + std::strerror(nErrno);
        return nullptr;
    }
    return KeepRegular(fd, strWhy);
}

MappedFile::~MappedFile()
{
    // Null after an empty file or a failed Open, when there is nothing to unmap.
    if (m_pData != nullptr) {
        munmap(m_pData, m_nSize);
    }
}

bool MappedFile::Open(const std::string& strPath, std::string& strWhy)
{
    const std::shared_ptr<const OpenFile> pFile = OpenRegular(strPath, strWhy);
    return pFile != nullptr && Open(pFile->Fd(), strWhy);
}

bool MappedFile::Open(int nFd, std::string& strWhy)
{
    struct stat st;
    if (fstat(nFd, &st) != 0) {
        strWhy = std::string("cannot stat: ") + std::strerror(errno);
        return false;
    }
    if (!RegularOrWhy(st, strWhy)) {
        return false;
    }
    const size_t nSize = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file succeeds here with Data() still null.
    if (nSize == 0) {
        m_nSize = 0;
        return true;
    }
    // Unreserved: a debug file of gigabytes maps on a small machine too.
    void* pMap = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_NORESERVE, nFd, 0);
    if (pMap == MAP_FAILED) {
        strWhy = std::string("cannot map: ") + std::strerror(errno);
        return false;
    }
    // Set only after mmap succeeded: its failure value is MAP_FAILED, not null, and the destructor
    // would try to unmap it.
    m_pData = static_cast<char*>(pMap);
    m_nSize = nSize;
    return true;
}

}  // namespace movra
