// Why a global could not be set, as data: the library words it in a
// Status, the command in its error line, both through FormatGlobalReason.
#ifndef MOVRAEBPF_GLOBALS_GLOBAL_REASON_H
#define MOVRAEBPF_GLOBALS_GLOBAL_REASON_H

#include <cstdint>
#include <string>

namespace movra {

struct GlobalReason {
    enum Kind {
        kNone,
        kNoBtf,       // the object has no BTF to find names in
        kUnknown,     // strDetail: the globals there are, with their types
        kNotNumber,   // an integer type, VALUE is no number
        kOutOfRange,  // strDetail: "MIN to MAX"
        kNotBool,
        kNoEnumerator,  // strDetail: the enumerators
        kTooLong,       // ullSize: the array's bytes; ullGiven: the string's
        kNeedsHex,      // a type that takes only hex:…
        kBadHex,        // not pairs of hex digits after hex:
        kHexSize,       // ullSize: the variable's bytes; ullGiven: hex:'s
        kNoSection,     // the section's map is missing (strDetail: section)
        kRefused,       // libbpf refused the new contents; nErr
    };
    Kind eKind = kNone;
    std::string strName;   // the variable
    std::string strValue;  // as given
    std::string strType;   // the variable's type, as C declares it
    std::string strDetail;
    uint64_t ullSize = 0;
    uint64_t ullGiven = 0;
    int nErr = 0;
};

// One line, without the object's name: "no global variable 'x' ...".
std::string FormatGlobalReason(const GlobalReason& why);

}  // namespace movra

#endif
