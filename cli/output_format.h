// How `movraebpf run` prints records: text lines or JSON lines.  No I/O
// here; the run loop writes what these return.
#ifndef MOVRA_CLI_OUTPUT_FORMAT_H
#define MOVRA_CLI_OUTPUT_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace movra_cli {

// "cpu=N size=N: xx xx ...  |ascii|" plus the newline.
std::string FormatTextRecord(int nCpu, const void* pData, uint32_t uSize);
// {"cpu":N,"size":N,"data":"hex"} plus the newline.
std::string FormatJsonRecord(int nCpu, const void* pData, uint32_t uSize);

// A record of the bundled demo object, decoded: "exec pid=.. ppid=.. comm=..
// file=..", or the same fields as JSON.  Empty when the record is not one.
std::string FormatDemoText(const void* pData, uint32_t uSize);
std::string FormatDemoJson(int nCpu, const void* pData, uint32_t uSize);

std::string FormatTextLost(int nCpu, uint64_t ullCount);
std::string FormatJsonLost(int nCpu, uint64_t ullCount);

// "movraebpf: R records, L lost, X records/s in S s".
std::string FormatSummary(uint64_t ullRecords, uint64_t ullLost, double dSeconds);
// The live status line's text, without any cursor control.
std::string FormatStatus(uint64_t ullRecords, uint64_t ullLost, double dRate);

// "0x" and lower-case hex digits.
std::string FormatHex(uint64_t ull);

}  // namespace movra_cli

#endif
