// Which file a probe target names.  A FILE with a '/' is a path; a bare
// name is looked up in this order: the exact name (the working directory,
// then the library directories), lib<name>.so* (so "c" is libc.so.6 and
// "libc" too), both through the loader's cache and the standard library
// directories, and finally PATH, for executables.  With a process id,
// paths are read as that process sees them, through /proc/PID/root, and a
// bare name is first matched against the files the process has mapped.
#ifndef MOVRA_RESOLVER_FILE_SEARCH_H
#define MOVRA_RESOLVER_FILE_SEARCH_H

#include "file_access.h"
#include "resolve_reason.h"

#include <memory>
#include <string>
#include <vector>

namespace movra {

struct FoundFile {
    std::string strPath;  // absolute; names the file (for the kernel too, unless bByDescriptor)
    std::string strSeen;  // the path as the target process sees it ("" without a pid)
    std::string strHow;   // how it was found, for verbose output and the ready line
    std::string strRoot;  // what strPath is strSeen under: "/proc/PID/root", or "" for our root
    // The file itself, open: what is read, and what a probe goes on.
    std::shared_ptr<const OpenFile> pOpened;
    // The process sees another file tree than ours (another root or mount
    // namespace), or maps another file at this path: strPath names the file
    // for people, and only pOpened->ProcPath() names it for the kernel.
    bool bByDescriptor = false;

    // The path to hand the kernel for an attach, while pOpened is open.
    std::string AttachPath() const
    {
        return bByDescriptor && pOpened ? pOpened->ProcPath() : strPath;
    }
};

// nPid <= 0: as this process sees files.  On failure why gets its kind
// (kFile, or kProcess when the process cannot be read) and its detail.
// Under another root the file found is open already (out.pOpened).
bool LocateFile(const std::string& strName, int nPid, FoundFile& out, ResolveReason& why);

// Opens file.strPath when LocateFile left it closed, and with a process
// id, holds what was opened against what the process has mapped under that
// name: when the device and inode differ, the mapped file is reached
// through /proc/PID/map_files, or refused (kProcess) when it cannot be.
// On failure why gets its kind and detail.
bool OpenFound(FoundFile& file, int nPid, ResolveReason& why);

// True when strBase (a file's name without its directory) is what the bare
// name strName stands for: exactly it (nExact 1), or lib<name>.so[.*] /
// <name>.so[.*] when the name starts with "lib" (nExact 0).
bool BareNameMatches(const std::string& strName, const std::string& strBase, bool& bExact);

// Of several lib<name>.so* names, the one the loader would load: a name
// with a version after ".so" before the bare ".so", shorter first.
bool PreferLibraryName(const std::string& strA, const std::string& strB);

struct MappedPath {
    std::string strPath;  // as /proc/PID/maps shows it to this process
    unsigned long long ullInode = 0;
    unsigned long long ullDev = 0;  // as st_dev holds it
    std::string strRange;           // "start-end", its name under /proc/PID/map_files
};

// The files a process has mapped, from /proc/PID/maps, in first-seen order.
std::vector<MappedPath> MappedFileList(int nPid);

}  // namespace movra

#endif
