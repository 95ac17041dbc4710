// Why the core could not do what it was asked, as data: each face words it
// at its own edge (the singleton in its fixed lines, Probes in a Status).
#ifndef MOVRAEBPF_CORE_FAILURE_H
#define MOVRAEBPF_CORE_FAILURE_H

#include "global_reason.h"

#include <cstddef>
#include <string>
#include <vector>

namespace movra::core {

enum class Fault {
    kNone,
    kMalformed,     // the file is refused, or libbpf cannot open it; detail: why
    kNoProgram,     // subject: the program; detail: the programs there are
    kNotLoaded,     // subject: the program, left out of the load
    kLoad,          // the kernel refused the object
    kProgramLoad,   // subject: the program the kernel refused; log: the verifier's
    kNoEventMap,    // subject: the map asked for ("" when picking); detail: the candidates
    kEventMapType,  // subject: the map; detail: its type
    kEventBuffer,   // subject: the map, a perf event array
    kRingBuffer,    // subject: the map, a ring buffer
    kNoMap,         // subject: the map; detail: the maps there are
    kKeySize,       // subject: the map
    kValueSize,     // subject: the map
    kMapCall,       // subject: the map; detail: the call (lookup, update, delete, read)
    kMapChurn,      // subject: the map; detail: the steps its walk took
    kAttach,        // subject: the program; detail: where
    kGlobal,        // a setting before load; global: why
};

struct Failure {
    Fault fault = Fault::kNone;
    std::string strSubject;
    std::string strDetail;
    int nErr = 0;  // errno, when the kernel or libbpf gave one
    // The sizes of a kKeySize or kValueSize: the map's, the caller's.
    std::size_t nMapSize = 0;
    std::size_t nGivenSize = 0;
    GlobalReason global;              // a kGlobal's reason
    std::vector<std::string> vecLog;  // a kProgramLoad's verifier log, when there is one
};

inline bool Fail(Failure& f, Fault fault, std::string strSubject, std::string strDetail = {},
                 int nErr = 0)
{
    f.fault = fault;
    f.strSubject = std::move(strSubject);
    f.strDetail = std::move(strDetail);
    f.nErr = nErr;
    return false;
}

}  // namespace movra::core

#endif
