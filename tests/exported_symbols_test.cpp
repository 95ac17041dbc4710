// The shared object's dynamic symbol table, read with libelf: the two entry
// points and the classes behind the interface, and nothing else.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

// This must match the demangler's spelling character for character, even the space in "> >".
// Otherwise Readable leaves the long form in place and no name that takes a string matches the
// lists below.
const std::string kString =
    "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";

// Demangled, with std::string written short.
std::string Readable(const char* pszName)
{
    int nStatus = 0;
    // The demangler returns a malloc'ed buffer that the caller owns, hence std::free as the
    // deleter rather than delete.
    std::unique_ptr<char, void (*)(void*)> pDemangled(
        abi::__cxa_demangle(pszName, nullptr, nullptr, &nStatus), std::free);
    // Names that are not mangled C++, such as EbpfGetModuleBase or MOVRAEBPF_1.0, give a nonzero
    // status and are returned as they stand.
    std::string s = nStatus == 0 ? pDemangled.get() : pszName;
    // The search resumes where the replacement was put. The short form does not contain the long
    // one, so each pass leaves one fewer and the loop ends.
    for (std::size_t n = s.find(kString); n != std::string::npos; n = s.find(kString, n)) {
        s.replace(n, kString.size(), "std::string");
    }
    return s;
}

// The symbols that the file defines in .dynsym, each with its version
// node ("" for none), read through .gnu.version and .gnu.version_d.
std::map<std::string, std::string> DefinedDynamicSymbols(const std::string& strFile,
                                                         std::string& strError)
{
    std::map<std::string, std::string> names;
    if (elf_version(EV_CURRENT) == EV_NONE) {
        strError = "libelf: " + std::string(elf_errmsg(-1));
        return names;
    }
    const int nFd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        strError = "cannot open " + strFile;
        return names;
    }
    Elf* pElf = elf_begin(nFd, ELF_C_READ, nullptr);
    Elf_Scn* pScn = nullptr;
    Elf_Scn* pSyms = nullptr;
    Elf_Data* pVersyms = nullptr;
    std::map<unsigned, std::string> nodes;  // version index -> node name
    while (pElf != nullptr && (pScn = elf_nextscn(pElf, pScn)) != nullptr) {
        GElf_Shdr shdr;
        if (gelf_getshdr(pScn, &shdr) == nullptr) {
            continue;
        }
        if (shdr.sh_type == SHT_DYNSYM && shdr.sh_entsize != 0) {
            pSyms = pScn;
        } else if (shdr.sh_type == SHT_GNU_versym) {
            pVersyms = elf_getdata(pScn, nullptr);
        } else if (shdr.sh_type == SHT_GNU_verdef) {
            Elf_Data* pData = elf_getdata(pScn, nullptr);
            GElf_Verdef def;
            GElf_Verdaux aux;
            for (size_t nOff = 0;
                 pData != nullptr && gelf_getverdef(pData, static_cast<int>(nOff), &def) != nullptr;
                 nOff += def.vd_next) {
                if (gelf_getverdaux(pData, static_cast<int>(nOff + def.vd_aux), &aux) != nullptr) {
                    const char* pszNode = elf_strptr(pElf, shdr.sh_link, aux.vda_name);
                    nodes[def.vd_ndx] = pszNode != nullptr ? pszNode : "";
                }
                if (def.vd_next == 0) {
                    break;
                }
            }
        }
    }
    GElf_Shdr shdr;
    if (pSyms == nullptr || gelf_getshdr(pSyms, &shdr) == nullptr) {
        strError = strFile + " has no .dynsym";
    } else {
        Elf_Data* pData = elf_getdata(pSyms, nullptr);
        const std::size_t nSyms = shdr.sh_size / shdr.sh_entsize;
        for (std::size_t i = 1; pData != nullptr && i < nSyms; ++i) {
            GElf_Sym sym;
            GElf_Versym ver = 0;
            if (gelf_getsym(pData, static_cast<int>(i), &sym) == nullptr ||
                sym.st_shndx == SHN_UNDEF) {
                continue;
            }
            if (pVersyms != nullptr) {
                gelf_getversym(pVersyms, static_cast<int>(i), &ver);
            }
            if (const char* pszName = elf_strptr(pElf, shdr.sh_link, sym.st_name)) {
                const auto it = nodes.find(ver & 0x7fff);
                names[Readable(pszName)] = it != nodes.end() ? it->second : "";
            }
        }
    }
    if (pElf != nullptr) {
        elf_end(pElf);
    }
    close(nFd);
    return names;
}

// Each release's symbols under the node it brought them in.  A symbol
// moved to another node breaks every host linked against the old one, so
// the nodes are written here by hand, not derived from the version script.
const std::map<std::string, std::set<std::string>> kByNode = {
    {"MOVRAEBPF_1.0",
     {
         "EbpfGetModuleBase",
         "EbpfRemoveModule",

         // The interface: pure virtual, so only its type information.
         "typeinfo for IEbpfInterfaceBase",
         "typeinfo name for IEbpfInterfaceBase",

         "CSingleton<CMovraEbpf>::CSingleton()",
         "CSingleton<CMovraEbpf>::~CSingleton()",
         "CSingleton<CMovraEbpf>::GetInstance()",
         "CSingleton<CMovraEbpf>::NewInstance()",
         "CSingleton<CMovraEbpf>::RemoveInstance()",
         "CSingleton<CMovraEbpf>::m_pInstance",
         "vtable for CSingleton<CMovraEbpf>",
         "typeinfo for CSingleton<CMovraEbpf>",
         "typeinfo name for CSingleton<CMovraEbpf>",

         "CMovraEbpf::CMovraEbpf()",
         "CMovraEbpf::~CMovraEbpf()",
         "non-virtual thunk to CMovraEbpf::~CMovraEbpf()",
         "CMovraEbpf::IsWork()",
         "CMovraEbpf::StartWork(std::string const&, void (*)(void*, int, void*, unsigned int), "
         "void (*)(void*, int, unsigned long long), int)",
         "CMovraEbpf::StopWork()",
         "CMovraEbpf::SetEventEnableByName(std::string const&, bool)",
         "CMovraEbpf::SetUprobeEvent(std::string const&, std::string const&, unsigned long, bool, "
         "int, bool)",
         "CMovraEbpf::SetUprobeEventV2(std::string const&, std::string const&, unsigned long, "
         "bool, int, bool, bool)",
         "CMovraEbpf::EbpfEventPoll(int)",
         "CMovraEbpf::UpdateMapValue(std::string const&, void const*, void const*, unsigned long)",
         "CMovraEbpf::get_kernel_version()",
         "vtable for CMovraEbpf",
         "typeinfo for CMovraEbpf",
         "typeinfo name for CMovraEbpf",
     }},
    {"MOVRAEBPF_1.1",
     {
         "movra::Probes::Probes()",
         "movra::Probes::Probes(movra::Probes&&)",
         "movra::Probes::~Probes()",
         "movra::Probes::operator=(movra::Probes&&)",
         "movra::Probes::Start(movra::Options const&, unsigned long)",
         "movra::Probes::Running() const",
         "movra::Probes::Enable(std::string const&)",
         "movra::Probes::Disable(std::string const&)",
         "movra::Probes::EnableUprobe(std::string const&, std::string const&, "
         "movra::UprobeOptions const&, unsigned long)",
         "movra::Probes::DisableUprobe(std::string const&, std::string const&, "
         "movra::UprobeOptions const&, unsigned long)",
         "movra::Probes::EnableUprobeAt(std::string const&, std::string const&, unsigned long, "
         "movra::UprobeOptions const&, unsigned long)",
         "movra::Probes::DisableUprobeAt(std::string const&, std::string const&, unsigned long, "
         "movra::UprobeOptions const&, unsigned long)",
         "movra::Probes::Poll(int)",
         "movra::Probes::UpdateMap(std::string const&, void const*, unsigned long, void const*, "
         "unsigned long)",
         "movra::Probes::LookupMap(std::string const&, void const*, unsigned long, void*, "
         "unsigned long)",
         "movra::Probes::FilterProcess(int, bool)",
         "movra::Probes::Stop()",
     }},
    {"MOVRAEBPF_1.2",
     {
         "movra::Probes::EnableUprobesAt(std::string const&, std::string const&, "
         "std::vector<unsigned long, std::allocator<unsigned long> > const&, "
         "movra::UprobeOptions const&, unsigned long, "
         "std::vector<unsigned long, std::allocator<unsigned long> >*)",
         "movra::Probes::LookupCookie(unsigned long, movra::UprobeSite&, unsigned long) const",
         "movra::Probes::DeleteMap(std::string const&, void const*, unsigned long)",
         "movra::Probes::ForEachEntry(std::string const&, std::function<void (movra::MapEntry const&)> const&)",
         "movra::Probes::DescribeMap(std::string const&, movra::MapInfo&, unsigned long) const",
         "movra::Probes::Btf() const",
     }},
};

// The node a symbol was brought in by, "" for none.
std::string NodeOf(const std::string& strName)
{
    for (const auto& [strNode, names] : kByNode) {
        if (strName == strNode || names.count(strName) != 0) {
            return strNode;  // a node's own symbol, or one it lists
        }
    }
    return "";
}

std::string Listed(const std::set<std::string>& names)
{
    std::string s;
    for (const std::string& strName : names) {
        s += "  " + strName + "\n";
    }
    return s;
}

// The class behind the interface is exported whole, its own members too,
// which no host can call: they may come and go.  Its public ones are listed.
bool IsOwnMemberOfTheClass(const std::string& strName)
{
    return strName.rfind("CMovraEbpf::", 0) == 0;
}

// The public interface, exactly; besides it only the class's own members.
TEST(ExportedSymbols, ExactlyTheEntryPointsAndTheClassesBehindTheInterface)
{
    std::set<std::string> expected;
    for (const auto& [strNode, names] : kByNode) {
        expected.insert(strNode);
        expected.insert(names.begin(), names.end());
    }
    std::string strError;
    std::set<std::string> actual;
    for (const auto& [strName, strNode] : DefinedDynamicSymbols(MOVRA_LIBRARY_FILE, strError)) {
        actual.insert(strName);
    }
    ASSERT_EQ("", strError);

    std::set<std::string> extra, missing;
    for (const std::string& s : actual) {
        if (expected.count(s) == 0 && !IsOwnMemberOfTheClass(s)) {
            extra.insert(s);
        }
    }
    for (const std::string& s : expected) {
        if (actual.count(s) == 0) {
            missing.insert(s);
        }
    }
    EXPECT_TRUE(extra.empty()) << "exported, but not part of the interface:\n" << Listed(extra);
    EXPECT_TRUE(missing.empty()) << "not exported:\n" << Listed(missing);
}

// A host linked against a later release must find each symbol under the
// node it came in, or the loader cannot tell it the library is too old.
TEST(ExportedSymbols, EachInTheVersionNodeItCameIn)
{
    std::string strError;
    const std::map<std::string, std::string> actual =
        DefinedDynamicSymbols(MOVRA_LIBRARY_FILE, strError);
    ASSERT_EQ("", strError);
    std::string strWrong;
    for (const auto& [strName, strNode] : actual) {
        std::string strWant = NodeOf(strName);
        if (strWant.empty() && IsOwnMemberOfTheClass(strName)) {
            strWant = "MOVRAEBPF_1.0";  // exported with the class, by its pattern
        }
        if (strWant.empty()) {
            continue;  // not part of the interface: the test above names it
        }
        if (strNode != strWant) {
            strWrong += "  " + strName + ": " + strNode + ", not " + strWant + "\n";
        }
    }
    EXPECT_EQ("", strWrong);
}

}  // namespace
