// Opening the files the resolver reads, without ever blocking: a FIFO, a
// socket, a device or a directory is refused before it is opened.
#ifndef MOVRA_RESOLVER_FILE_ACCESS_H
#define MOVRA_RESOLVER_FILE_ACCESS_H

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

namespace movra {

// "a directory", "a FIFO", "a socket", "a character device", ...
std::string FileKind(mode_t uMode);

// True when strPath is a regular file (after symbolic links); otherwise
// strWhy reads "cannot open: ERROR" or "not a regular file (it is KIND)".
bool CheckRegularFile(const std::string& strPath, std::string& strWhy);

// The same question without the reason; bExecutable: and someone may run it.
bool IsRegularFile(const std::string& strPath, bool bExecutable = false);

// A regular file held open for reading: what the resolver read is what a
// probe is attached to, through ProcPath(), however the names around it
// change.  Closed when the last copy of its pointer goes.
class OpenFile {
public:
    explicit OpenFile(int nFd) : m_nFd(nFd) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int Fd() const { return m_nFd; }
    // "/proc/self/fd/N": a name for this very file that the kernel follows
    // to its descriptor, valid in this process while the file is open.
    std::string ProcPath() const;

private:
    int m_nFd;
};

// Opens strPath for reading, without blocking and only when it is a
// regular file; strWhy as CheckRegularFile's.
std::shared_ptr<const OpenFile> OpenRegular(const std::string& strPath, std::string& strWhy);

// The same for a file already found as an O_PATH descriptor, which is
// reopened through its own /proc/self/fd name (no path is walked again)
// and closed.
std::shared_ptr<const OpenFile> ReopenRegular(int nPathFd, std::string& strWhy);

// A private, writable mapping of a whole regular file: libelf may touch the
// pages, the file stays as it is.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // strWhy as CheckRegularFile's, or "cannot map: ERROR".  An empty file
    // opens, with Size() 0.
    bool Open(const std::string& strPath, std::string& strWhy);
    // The same over a descriptor open for reading, which stays the caller's.
    bool Open(int nFd, std::string& strWhy);
    char* Data() const { return m_pData; }
    size_t Size() const { return m_nSize; }

private:
    char* m_pData = nullptr;
    size_t m_nSize = 0;
};

}  // namespace movra

#endif
