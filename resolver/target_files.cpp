#include "target_files.h"

#include "debug_file.h"
#include "symbol_resolver.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace movra {
namespace {

// Messages name the file as found; a path the user gave stays as given.
std::string Shown(const std::string& strFile, int nPid, const FoundFile& file)
{
    return strFile.find('/') != std::string::npos && nPid <= 0 ? strFile : file.strPath;
}

}  // namespace

const std::vector<const ElfSymbol*>& TargetFile::Named(const std::string& strName)
{
    if (!m_bIndexed) {
        for (const ElfSymbol& s : m_info.vecSymbols) {
            m_byName[s.strName].push_back(&s);
        }
        m_bIndexed = true;
    }
    static const std::vector<const ElfSymbol*> kNone;
    const auto it = m_byName.find(strName);
    return it == m_byName.end() ? kNone : it->second;
}

const std::vector<FunctionEntry>& TargetFile::Functions()
{
    if (m_pFunctions == nullptr) {
        m_pFunctions = std::make_unique<std::vector<FunctionEntry>>(ListFunctions(m_info));
    }
    return *m_pFunctions;
}

// The symbols moved: what points into them is built again when asked for.
void TargetFile::Changed()
{
    m_bIndexed = false;
    m_byName.clear();
    m_pFunctions.reset();
}

TargetFile* TargetFiles::Load(const std::string& strFile, int nPid,
                              const std::vector<std::string>& vecDebugDirs, bool bDebugSymbols,
                              FoundFile& file, ResolveReason& why)
{
    why.strFile = strFile;
    const std::vector<std::string> vecDirs =
        vecDebugDirs.empty() ? DefaultDebugDirs() : vecDebugDirs;
    auto itName = m_byName.find({strFile, nPid});
    if (itName == m_byName.end()) {
        Found found;
        if (!LocateFile(strFile, nPid, found.file, why)) {
            return nullptr;
        }
        why.strFile = Shown(strFile, nPid, found.file);
        if (!OpenFound(found.file, nPid, why)) {
            return nullptr;
        }
        struct stat st;
        if (fstat(found.file.pOpened->Fd(), &st) != 0) {
            why.eKind = ResolveReason::kFile;
            why.strDetail = std::string("cannot read: ") + std::strerror(errno);
            return nullptr;
        }
        // One file seen through several roots is one file: its debug file
        // is looked for where the first name was found.
        std::string strWhere;
        for (const std::string& strDir : vecDirs) {
            strWhere += strDir + '\0';
        }
        const Identity id{st.st_dev, st.st_ino, st.st_size,
                          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, strWhere};
        const auto itRead = m_byIdentity.find(id);
        if (itRead != m_byIdentity.end()) {
            // One descriptor per file, whatever names reach it.
            found.pRead = itRead->second;
            found.file.pOpened = found.pRead->m_pOpened;
        } else {
            auto pRead = std::make_unique<TargetFile>();
            if (!LoadElfFile(found.file.pOpened->Fd(), pRead->m_info, why.strDetail)) {
                why.eKind = ResolveReason::kFile;
                return nullptr;
            }
            pRead->m_pOpened = found.file.pOpened;
            found.pRead = pRead.get();
            m_byIdentity.emplace(id, pRead.get());
            m_vecRead.push_back(std::move(pRead));
        }
        itName = m_byName.emplace(std::make_pair(strFile, nPid), std::move(found)).first;
    }
    const Found& found = itName->second;
    TargetFile& read = *found.pRead;
    if (bDebugSymbols && !read.m_bDebugRead) {
        read.m_strDebugNote =
            AddDebugSymbols(found.file.strPath, found.file.strRoot, vecDirs, read.m_info);
        read.m_bDebugRead = true;
        read.Changed();
    }
    file = found.file;
    why.strFile = Shown(strFile, nPid, file);
    why.eKind = ResolveReason::kNone;
    return &read;
}

}  // namespace movra
