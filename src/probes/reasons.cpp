#include "probes/reasons.h"

#include "core/kernel_errno.h"

#include "listed.h"

#include <cerrno>
#include <cstring>

namespace movra::probes {
namespace {

std::string Quoted(const std::string& str)
{
    return "'" + str + "'";
}

std::string Because(int nErr)
{
    if (nErr == core::kKernelNotSupp) {
        return ": the kernel cannot probe the instruction there (ENOTSUPP)";
    }
    return nErr != 0 ? std::string(": ") + std::strerror(nErr) : std::string();
}

// strCall doubles as the verb of the sentence: "update" becomes "update the entry", while "lookup"
// has to be split into "look up".
std::string MapCall(const std::string& strCall)
{
    if (strCall == "read") {
        return "read the entries";
    }
    return (strCall == "lookup" ? std::string("look up") : strCall) + " the entry";
}

// The verifier's last lines say why; the rest went to on_log with libbpf's
// other lines.
constexpr size_t kLogTail = 6;

std::string LogTail(const std::vector<std::string>& vecLog)
{
    if (vecLog.empty()) {
        return "";
    }
    const size_t nFrom = vecLog.size() > kLogTail ? vecLog.size() - kLogTail : 0;
    std::string str = nFrom > 0 ? "; the last " + std::to_string(kLogTail) + " of the verifier's " +
                                      std::to_string(vecLog.size()) + " lines:"
                                : "; the verifier's log:";
    for (size_t i = nFrom; i < vecLog.size(); ++i) {
        str += "\n  " + vecLog[i];
    }
    return str;
}

std::string Message(const core::Failure& f, const std::string& strObject)
{
    using core::Fault;
    switch (f.fault) {
    case Fault::kMalformed:
        return "cannot open " + Quoted(strObject) + " as a BPF object: " + f.strDetail;
    case Fault::kNoProgram:
        return "no program " + Quoted(f.strSubject) + " in " + strObject +
               ItHas(f.strDetail, "no programs");
    case Fault::kNotLoaded:
        return "program " + Quoted(f.strSubject) + " of " + strObject +
               " was not loaded: Options::programs leaves it out";
    case Fault::kLoad:
        return "cannot load " + strObject + " into the kernel" + Because(f.nErr);
    case Fault::kProgramLoad:
        return "the kernel refused program " + Quoted(f.strSubject) + " of " + strObject +
               Because(f.nErr) + LogTail(f.vecLog);
    case Fault::kNoEventMap:
        if (!f.strSubject.empty()) {
            return "no event map " + Quoted(f.strSubject) + " in " + strObject +
                   ItHas(f.strDetail, "no maps");
        }
        if (f.strDetail.empty()) {
            return strObject + " has no map named perf_event_array_map and no perf event array "
                               "or ring buffer";
        }
        return strObject + " has several event maps (" + f.strDetail +
               ") and none named perf_event_array_map; name one in Options::events";
    case Fault::kEventMapType:
        return "event map " + Quoted(f.strSubject) + " of " + strObject + " is a " + f.strDetail +
               " map, not a perf event array or ring buffer";
    case Fault::kEventBuffer:
        return "cannot open a perf buffer on map " + Quoted(f.strSubject) + " of " + strObject +
               Because(f.nErr) +
               (f.nErr == EINVAL ? " (Options::pages must be a power of two)" : "");
    case Fault::kRingBuffer:
        return "cannot open ring buffer " + Quoted(f.strSubject) + " of " + strObject +
               Because(f.nErr);
    case Fault::kNoMap:
        return "no map " + Quoted(f.strSubject) + " in " + strObject +
               ItHas(f.strDetail, "no maps");
    case Fault::kKeySize:
        return "map " + Quoted(f.strSubject) + ": its key is " + std::to_string(f.nMapSize) +
               " bytes, not " + std::to_string(f.nGivenSize);
    case Fault::kValueSize:
        return "map " + Quoted(f.strSubject) + ": its value is " + std::to_string(f.nMapSize) +
               " bytes, not " + std::to_string(f.nGivenSize);
    case Fault::kMapCall:
        // For one entry the kernel's ENOENT means the key, not a file.
        if (f.nErr == ENOENT && f.strDetail != "read") {
            return "cannot " + MapCall(f.strDetail) + " of map " + Quoted(f.strSubject) +
                   ": no entry for that key";
        }
        return "cannot " + MapCall(f.strDetail) + " of map " + Quoted(f.strSubject) +
               Because(f.nErr);
    case Fault::kMapChurn:
        return "map " + Quoted(f.strSubject) + " kept changing while it was read: given up after " +
               f.strDetail + " steps, entries may be missing";
    case Fault::kAttach:
        return "cannot attach program " + Quoted(f.strSubject) +
               (f.strDetail.empty() ? "" : " at " + f.strDetail) + Because(f.nErr);
    case Fault::kGlobal:
        return "cannot set global " + Quoted(f.strSubject) + " of " + strObject + ": " +
               FormatGlobalReason(f.global);
    case Fault::kNone:
        break;
    }
    return std::string();
}

}  // namespace

Status StatusOf(const core::Failure& failure, const std::string& strObject)
{
    if (failure.fault == core::Fault::kNone) {
        return Status();
    }
    // A failure without an errno still gets a nonzero code, EINVAL. The message is built from the
    // original nErr, so it does not mention that substitute.
    return Status::Error(Message(failure, strObject), failure.nErr != 0 ? failure.nErr : EINVAL);
}

}  // namespace movra::probes
