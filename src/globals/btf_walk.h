// Small walks over a BTF that the library and the command share: what a
// type id stands for once typedefs and qualifiers are set aside, and how a
// type reads in a message.
#ifndef MOVRAEBPF_GLOBALS_BTF_WALK_H
#define MOVRAEBPF_GLOBALS_BTF_WALK_H

#include <cstdint>
#include <string>
#include <vector>

struct btf;
struct btf_type;

namespace movra {

// Through typedefs, const, volatile, restrict and type tags, with uId moved
// along; null when the chain is broken or loops.
const btf_type* ResolveBtfType(const btf* pBtf, uint32_t& uId);

// A one-byte integer that reads as text in an array: char, or what BTF
// marks as a character.  Arrays of u8 or signed char are bytes.
bool IsCharType(const btf* pBtf, const btf_type* t);

// One name of an enum or enum64 and its value, sign-extended to 64 bits
// when the enum is signed (kflag), as a decoded value of it is.
struct BtfEnumerator {
    std::string strName;  // "" when the BTF names none
    uint64_t ullValue = 0;
};
std::vector<BtfEnumerator> BtfEnumerators(const btf* pBtf, const btf_type* t);

// The type as C would declare it, for messages and listings:
// "const volatile pid_t", "char[16]", "enum mode", "struct cfg *".
std::string BtfTypeLabel(const btf* pBtf, uint32_t uId);

}  // namespace movra

#endif
