// "a, b": an object's programs or maps, as every reason that names a
// missing one lists what there is.
#ifndef MOVRA_OBJECT_CHECK_OBJECT_NAMES_H
#define MOVRA_OBJECT_CHECK_OBJECT_NAMES_H

#include <string>

struct bpf_object;

namespace movra {

// "" for an object without any (or none at all).
std::string ProgramNamesOf(const bpf_object* pObj);
std::string MapNamesOf(const bpf_object* pObj);

}  // namespace movra

#endif
