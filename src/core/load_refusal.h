// Which program the kernel refused while an object loaded, and the
// verifier's log of it, read from what libbpf said meanwhile: libbpf
// fails the object as a whole and keeps the name to its messages.
#ifndef MOVRAEBPF_CORE_LOAD_REFUSAL_H
#define MOVRAEBPF_CORE_LOAD_REFUSAL_H

#include <string>
#include <vector>

namespace movra::core {

struct LoadRefusal {
    std::string strProgram;           // "" when libbpf named none
    std::vector<std::string> vecLog;  // the verifier's lines, when it gave them
};

// vecLines: libbpf's lines of one load, without their newlines.
LoadRefusal FindLoadRefusal(const std::vector<std::string>& vecLines);

}  // namespace movra::core

#endif
