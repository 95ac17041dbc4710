// The files a run's probe targets name, each found, opened and read once: a
// thousand targets in libc read its symbol tables, and its debug file, once.
// A name is looked up once; a file is known by the device and inode of the
// descriptor opened for it, so two names of one file share one reading, and
// a file swapped in under another name is read for itself, never taken for
// the old one.  Each file stays open while the cache lives: probes go on the
// file that was read.  One thread at a time.
#ifndef MOVRA_RESOLVER_TARGET_FILES_H
#define MOVRA_RESOLVER_TARGET_FILES_H

#include "elf_reader.h"
#include "file_search.h"
#include "function_list.h"
#include "resolve_reason.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace movra {

// One file as read: its image's symbols and segments, with what is derived
// from them built on first use.
class TargetFile {
public:
    const ElfInfo& Info() const { return m_info; }
    // The descriptor it was read from.
    const std::shared_ptr<const OpenFile>& Opened() const { return m_pOpened; }
    // The definitions and imports named strName (any version); empty when none.
    const std::vector<const ElfSymbol*>& Named(const std::string& strName);
    // ListFunctions of the file.
    const std::vector<FunctionEntry>& Functions();
    // Which debug file lent its .symtab, for verbose output ("" for none).
    const std::string& DebugNote() const { return m_strDebugNote; }

private:
    friend class TargetFiles;
    void Changed();

    std::shared_ptr<const OpenFile> m_pOpened;
    ElfInfo m_info;
    bool m_bDebugRead = false;
    std::string m_strDebugNote;
    bool m_bIndexed = false;
    std::unordered_map<std::string, std::vector<const ElfSymbol*>> m_byName;
    std::unique_ptr<std::vector<FunctionEntry>> m_pFunctions;
};

class TargetFiles {
public:
    // strFile found (as LocateFile, as process nPid sees it when nPid > 0),
    // opened (as OpenFound) and read; with bDebugSymbols, and with the
    // .symtab of its debug file (under vecDebugDirs, the standard ones when
    // empty) when it is stripped.  file says where it was found and holds it
    // open.  On failure, nullptr and why names the file.
    TargetFile* Load(const std::string& strFile, int nPid,
                     const std::vector<std::string>& vecDebugDirs, bool bDebugSymbols,
                     FoundFile& file, ResolveReason& why);

private:
    struct Found {
        FoundFile file;
        TargetFile* pRead = nullptr;
    };
    // Device, inode, size and modification time in ns (a file written over
    // in place is read again), with the directories its debug file is
    // looked for in.
    using Identity = std::tuple<uint64_t, uint64_t, int64_t, int64_t, std::string>;

    std::map<std::pair<std::string, int>, Found> m_byName;
    std::map<Identity, TargetFile*> m_byIdentity;
    std::vector<std::unique_ptr<TargetFile>> m_vecRead;
};

}  // namespace movra

#endif
