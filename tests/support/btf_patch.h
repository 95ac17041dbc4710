// BPF objects with types added to their BTF, for members that a compiler
// would never write.
#ifndef MOVRA_TEST_BTF_PATCH_H
#define MOVRA_TEST_BTF_PATCH_H

#include <functional>
#include <string>

struct btf;

namespace movra_test {

// Writes strOut: strObject with what pfnAdd adds appended to its .BTF
// section; the types and strings already there keep their ids and offsets.
// Empty on success, else why not.
std::string AppendBtfTypes(const std::string& strObject, const std::string& strOut,
                           const std::function<void(btf*)>& pfnAdd);

}  // namespace movra_test

#endif
