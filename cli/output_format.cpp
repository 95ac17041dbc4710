/*
 * Builds output text as strings: raw records, decoded demo events, lost counts, the summary and
 * the status text. The demo functions first pass the bytes through AsDemo and return an empty
 * string when it refuses them, so a caller can fall back to the raw form. Text lines are put
 * together by appending, with names going through Printable; JSON lines are filled into an object
 * that keeps insertion order and go through Dump, which adds the newline. No state is kept between
 * calls.
 */
#include "output_format.h"

#include "demo_event.h"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace movra_cli {
namespace {

using Json = nlohmann::ordered_json;

std::string Hex(const uint8_t* p, uint32_t uSize, bool bSpaced)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    // Three characters per byte cover the spaced form: "a5 0f" takes 5 of the 6 reserved, the
    // unspaced form 4.
    str.reserve(uSize * 3);
    for (uint32_t i = 0; i < uSize; ++i) {
        if (bSpaced && i != 0) {
            str += ' ';
        }
        str += kDigits[p[i] >> 4];
        str += kDigits[p[i] & 0xf];
    }
    return str;
}

// A fixed-size kernel string: up to the first NUL.
std::string CString(const char* p, size_t nMax)
{
    // strnlen stops at nMax, so a name that fills its array without a NUL is taken whole and not
    // read past.
    return std::string(p, strnlen(p, nMax));
}

// Text lines stay one line and printable whatever the process named itself.
std::string Printable(const std::string& str)
{
    std::string out = str;
    for (char& c : out) {
        // The cast matters where char is signed: byte 0xc3 would compare as negative and become
        // '?', breaking up a UTF-8 name.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return out;
}

std::string Dump(const Json& j)
{
    // Comm and file names are bytes, not necessarily UTF-8.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Copies the event out, since pData need not be aligned for the struct. Extra bytes after it are
// ignored. ev is filled even when the magic or kind then fails, so it counts only after true. The
// kind check is what lets the callers' default branches stand for a return event.
bool AsDemo(const void* pData, uint32_t uSize, movra_demo_event& ev)
{
    if (pData == nullptr || uSize < sizeof(ev)) {
        return false;
    }
    std::memcpy(&ev, pData, sizeof(ev));
    return ev.magic == MOVRA_DEMO_MAGIC &&
           (ev.kind == MOVRA_DEMO_EXEC || ev.kind == MOVRA_DEMO_CALL ||
            ev.kind == MOVRA_DEMO_RETURN);
}

const char* KindName(uint32_t uKind)
{
    switch (uKind) {
    case MOVRA_DEMO_EXEC:
        return "exec";
    case MOVRA_DEMO_CALL:
        return "call";
    default:
        return "return";
    }
}

}  // namespace

std::string FormatTextRecord(int nCpu, const void* pData, uint32_t uSize)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    std::string str = "cpu=" + std::to_string(nCpu) + " size=" + std::to_string(uSize) + ":";
    if (uSize != 0) {
        str += ' ';
        str += Hex(p, uSize, true);
    }
    str += "  |";
    for (uint32_t i = 0; i < uSize; ++i) {
        str += (p[i] >= 0x20 && p[i] < 0x7f) ? static_cast<char>(p[i]) : '.';
    }
    str += "|\n";
    return str;
}

std::string FormatJsonRecord(int nCpu, const void* pData, uint32_t uSize)
{
    Json j;
    j["cpu"] = nCpu;
    j["size"] = uSize;
    j["data"] = Hex(static_cast<const uint8_t*>(pData), uSize, false);
    return Dump(j);
}

std::string FormatDemoText(const void* pData, uint32_t uSize)
{
    movra_demo_event ev;
    if (!AsDemo(pData, uSize, ev)) {
        return "";
    }
    std::string str = std::string(KindName(ev.kind)) + " pid=" + std::to_string(ev.pid) +
                      " ppid=" + std::to_string(ev.ppid) +
                      " comm=" + Printable(CString(ev.comm, sizeof(ev.comm)));
    char szValue[32];
    // Two characters of prefix, at most 16 digits and the NUL make 19 bytes, within szValue.
    std::snprintf(szValue, sizeof(szValue), "0x%" PRIx64, static_cast<uint64_t>(ev.value));
    switch (ev.kind) {
    case MOVRA_DEMO_EXEC:
        str += " file=" + Printable(CString(ev.file, sizeof(ev.file)));
        break;
    case MOVRA_DEMO_CALL:
        str += std::string(" arg=") + szValue;
        break;
    default:
        str += std::string(" ret=") + szValue;
        break;
    }
    return str + "\n";
}

std::string FormatDemoJson(int nCpu, const void* pData, uint32_t uSize)
{
    movra_demo_event ev;
    if (!AsDemo(pData, uSize, ev)) {
        return "";
    }
    Json j;
    j["cpu"] = nCpu;
    j["size"] = uSize;
    j["event"] = KindName(ev.kind);
    j["pid"] = ev.pid;
    j["ppid"] = ev.ppid;
    // Names keep their control bytes here; the JSON writer escapes them, so Printable is not
    // needed.
    j["comm"] = CString(ev.comm, sizeof(ev.comm));
    switch (ev.kind) {
    case MOVRA_DEMO_EXEC:
        j["file"] = CString(ev.file, sizeof(ev.file));
        break;
    case MOVRA_DEMO_CALL:
        j["arg"] = ev.value;
        break;
    default:
        j["ret"] = ev.value;
        break;
    }
    return Dump(j);
}

std::string FormatTextLost(int nCpu, uint64_t ullCount)
{
    return "lost cpu=" + std::to_string(nCpu) + " count=" + std::to_string(ullCount) + "\n";
}

std::string FormatJsonLost(int nCpu, uint64_t ullCount)
{
    Json j;
    j["cpu"] = nCpu;
    j["lost"] = ullCount;
    return Dump(j);
}

std::string FormatSummary(uint64_t ullRecords, uint64_t ullLost, double dSeconds)
{
    char sz[160];
    // A run of no measured length gets a rate of 0.0 in place of a division by zero.
    const double dRate = dSeconds > 0 ? static_cast<double>(ullRecords) / dSeconds : 0.0;
    std::snprintf(sz, sizeof(sz), "movraebpf: %" PRIu64 " records, %" PRIu64
                  " lost, %.1f records/s in %.1f s\n",
                  ullRecords, ullLost, dRate, dSeconds);
    return sz;
}

std::string FormatStatus(uint64_t ullRecords, uint64_t ullLost, double dRate)
{
    char sz[128];
    std::snprintf(sz, sizeof(sz), "%" PRIu64 " records, %.1f records/s, %" PRIu64 " lost",
                  ullRecords, dRate, ullLost);
    return sz;
}

std::string FormatHex(uint64_t ull)
{
    char sz[24];
    std::snprintf(sz, sizeof(sz), "0x%" PRIx64, ull);
    return sz;
}

}  // namespace movra_cli
