/*
 * Reads a run's summary line back into a SummaryLine, choosing the JSON or the text reader by
 * whether the line starts with a brace. Both readers are strict and return early with bOk false at
 * the first thing that does not fit. Fields read before a failure in the text form may already be
 * set, so bOk has to be checked before the others are used.
 */
#include "summary_line.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace {

const char kNotReported[] = "lost: not reported by ring buffers";
const char kFloor[] =
    " (lost: at least; a buffer filled up, and the kernel reports a loss only ahead of a later record)";

// {"summary":{"records":R,"lost":L|null,"lost_is_floor":B,"dropped":D,"seconds":S,"records_per_s":X|null}}
SummaryLine FromJson(const std::string& strLine)
{
    SummaryLine s;
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so fails
    // the next check.
    const nlohmann::json doc = nlohmann::json::parse(strLine, nullptr, false);
    if (!doc.is_object() || doc.size() != 1 || !doc.contains("summary")) {
        return s;
    }
    const nlohmann::json& j = doc["summary"];
    static const char* const kKeys[] = {"records", "lost",    "lost_is_floor",
                                        "dropped", "seconds", "records_per_s"};
    // The exact size together with the presence of each key rules out additional keys.
    if (!j.is_object() || j.size() != std::size(kKeys)) {
        return s;
    }
    for (const char* pszKey : kKeys) {
        if (!j.contains(pszKey)) {
            return s;
        }
    }
    // Types are settled before the conversions below, which would throw on a mismatch. A count of
    // -1 or 1.0 is not an unsigned number and is refused.
    if (!j["records"].is_number_unsigned() ||
        !(j["lost"].is_null() || j["lost"].is_number_unsigned()) ||
        !j["lost_is_floor"].is_boolean() || !j["dropped"].is_number_unsigned() ||
        !j["seconds"].is_number() ||
        !(j["records_per_s"].is_number() || j["records_per_s"].is_null())) {
        return s;
    }
    s.ullRecords = j["records"];
    if (!j["lost"].is_null()) {
        s.lost = j["lost"].get<uint64_t>();
    }
    s.bLostIsFloor = j["lost_is_floor"];
    s.ullDropped = j["dropped"];
    s.dSeconds = j["seconds"];
    s.bRated = !j["records_per_s"].is_null();
    s.dRate = s.bRated ? j["records_per_s"].get<double>() : 0.0;
    s.bJson = true;
    s.bOk = true;
    return s;
}

// movraebpf: R records, L lost[, D dropped], X records/s in S s[ (lost: at least; ...)]
// (a short run: "... L lost[, D dropped] in S s")
SummaryLine FromText(const std::string& strLine)
{
    SummaryLine s;
    unsigned long long ull = 0;
    int n = 0;
    const char* p = strLine.c_str();
    // sscanf's result does not count %n, and n stays 0 if the text after the number differs. For
    // "movraebpf: 12 records, " n becomes 23, the start of the next part.
    if (std::sscanf(p, "movraebpf: %llu records, %n", &ull, &n) != 1 || n == 0) {
        return s;
    }
    s.ullRecords = ull;
    p += n;
    if (std::strncmp(p, kNotReported, sizeof(kNotReported) - 1) == 0) {
        p += sizeof(kNotReported) - 1;
    } else {
        n = 0;
        if (std::sscanf(p, "%llu lost%n", &ull, &n) != 1 || n == 0) {
            return s;
        }
        s.lost = ull;
        p += n;
    }
    n = 0;
    // The dropped part is optional. On ", 950.5 records/s" this reads 950 and returns 1, but n
    // stays 0, so p does not move and the rate is read from the same place.
    if (std::sscanf(p, ", %llu dropped%n", &ull, &n) == 1 && n != 0) {
        s.ullDropped = ull;
        p += n;
    }
    n = 0;
    if (std::sscanf(p, ", %lf records/s in %lf s%n", &s.dRate, &s.dSeconds, &n) != 2 || n == 0) {
        // A short run's line gives no rate.
        n = 0;
        if (std::sscanf(p, " in %lf s%n", &s.dSeconds, &n) != 1 || n == 0) {
            return s;
        }
        s.bRated = false;
    }
    p += n;
    if (std::strcmp(p, kFloor) == 0) {
        s.bLostIsFloor = true;
        p += sizeof(kFloor) - 1;
    }
    // Text left over after the known parts makes the line no summary.
    s.bOk = *p == '\0';
    return s;
}

}  // namespace

SummaryLine ParseSummaryLine(std::string strLine)
{
    if (!strLine.empty() && strLine.back() == '\n') {
        strLine.pop_back();
    }
    // Checked up front because a space in a sscanf format would also match a newline.
    if (strLine.find('\n') != std::string::npos) {
        return {};
    }
    return !strLine.empty() && strLine.front() == '{' ? FromJson(strLine) : FromText(strLine);
}

SummaryLine LastSummary(const std::string& strErr)
{
    std::string str = strErr;
    if (!str.empty() && str.back() == '\n') {
        str.pop_back();
    }
    // "a\nb\n" gives "b". Only one final newline was removed, so a blank last line gives an empty
    // string, which does not parse.
    const std::size_t nStart = str.rfind('\n');
    return ParseSummaryLine(nStart == std::string::npos ? str : str.substr(nStart + 1));
}
