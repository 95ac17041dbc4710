/*
 * Rebuilds in memory the record expected for this process, so tests can compare it byte for byte.
 */
#include "wild_records.h"

#include "file_io.h"

#include <cstring>
#include <unistd.h>

namespace movra_test {

std::string OwnComm()
{
    std::string str = ReadFile("/proc/self/comm");
    if (!str.empty() && str.back() == '\n') {
        str.pop_back();
    }
    return str;
}

std::string WildRecord(wild_u32 uKind, uint64_t ullArg)
{
    wild_event ev;
    // Clears padding and unused tail bytes too, since the whole struct is returned, and supplies
    // the NUL after each copied name.
    std::memset(&ev, 0, sizeof(ev));
    const std::string strComm = OwnComm();
    ev.tgid = static_cast<wild_u32>(getpid());
    ev.kind = uKind;
    ev.arg = ullArg;
    ev.name_len = static_cast<wild_u32>(strComm.size() + 1);
    std::memcpy(ev.comm, strComm.data(), strComm.size());
    std::memcpy(ev.name, strComm.data(), strComm.size());
    return std::string(reinterpret_cast<const char*>(&ev), sizeof(ev));
}

std::string TrimmedWildRecord(uint64_t ullArg)
{
    // Keeps the head, the name and its NUL: a four-letter name adds five bytes to WILD_BASE_SIZE.
    return WildRecord(WILD_TRIMMED, ullArg).substr(0, WILD_BASE_SIZE + OwnComm().size() + 1);
}

}  // namespace movra_test
