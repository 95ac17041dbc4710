// The globals of a BPF object that a loader sets before load (its const
// volatile filters, say): found by name through the object's BTF datasecs,
// their values read and written as text, in the object's maps' initial
// contents.  Only an opened object: no kernel, no rights.
#ifndef MOVRAEBPF_GLOBALS_GLOBALS_H
#define MOVRAEBPF_GLOBALS_GLOBALS_H

#include "global_reason.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct btf;
struct bpf_object;

namespace movra {

struct GlobalVar {
    std::string strName;
    std::string strSection;  // ".rodata", ".data", ".bss", ".rodata.NAME", ".data.NAME"
    uint32_t uTypeId = 0;    // as declared, qualifiers and all
    uint32_t uOffset = 0;    // in the section
    uint32_t uSize = 0;
};

// How a value is written: a number, true/false, an enumerator name (or a
// number), a string for a char array, hex:… for anything else.
enum class GlobalKind { kInteger, kBool, kEnum, kString, kBytes };

// Every variable with global linkage in those sections, in BTF order.  A
// static one (bpf_printk's format strings, say) is the compiler's, not a
// setting.
std::vector<GlobalVar> ListGlobals(const btf* pBtf);

GlobalKind KindOf(const btf* pBtf, const GlobalVar& var);

// VALUE as the variable's uSize bytes.  hex:… is taken for every type.
bool EncodeGlobal(const btf* pBtf, const GlobalVar& var, const std::string& strValue,
                  std::vector<uint8_t>& out, GlobalReason& why);

// The uSize bytes at pData as EncodeGlobal takes them back.
std::string FormatGlobal(const btf* pBtf, const GlobalVar& var, const uint8_t* pData);

struct GlobalValue {
    GlobalVar var;
    std::string strType;   // as C declares it
    std::string strValue;  // in the file, as FormatGlobal writes it
    bool bString = false;  // strValue is a char array's text
};

// The globals of an opened object and their values in the file.
std::vector<GlobalValue> ReadGlobals(bpf_object* pObj);

// NAME and VALUE pairs, in order (a later one wins), written into the
// initial contents of their sections before the object is loaded.  All are
// checked before any is written.
bool SetGlobals(bpf_object* pObj,
                const std::vector<std::pair<std::string, std::string>>& vecSettings,
                GlobalReason& why);

}  // namespace movra

#endif
