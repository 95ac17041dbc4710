// The struct and union types of an object's BTF that records can be
// decoded through, found by name or listed.  No kernel, no I/O.
#ifndef MOVRA_CLI_RECORD_TYPES_H
#define MOVRA_CLI_RECORD_TYPES_H

#include "btf_walk.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct btf;
struct btf_type;

namespace movra_cli {

// A struct or union of a BTF that a record can be decoded through.
struct RecordType {
    uint32_t uId = 0;
    std::string strName;  // "struct acc_event", "union u"
    uint32_t uSize = 0;
    // The first map or global whose type leads to it ("map events", "global
    // unused_event"); "" when none does: only a program's context or a CO-RE
    // relocation brought it in, as the kernel's own structs come.
    std::string strReachedBy;
};

// Every named struct and union with a size, in BTF order.
std::vector<RecordType> ListRecordTypes(const btf* pBtf);

// "acc_event", "struct acc_event", "union acc_u", or a typedef of one.
// False when the BTF has no such struct or union.
bool FindRecordType(const btf* pBtf, std::string_view strName, RecordType& out);

// Through typedefs, const, volatile, restrict and type tags (the walk the
// library's globals take too).
using movra::ResolveBtfType;

// "struct name", "union name", or "(anonymous struct)".
std::string RecordTypeLabel(const btf* pBtf, const btf_type* t);

}  // namespace movra_cli

#endif
