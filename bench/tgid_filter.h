// The --set argument that keeps a tgid filter map to this process's records.
#ifndef MOVRA_BENCH_TGID_FILTER_H
#define MOVRA_BENCH_TGID_FILTER_H

#include <string>

namespace movra_cli_bench {

// MAP:00000000=<this process's tgid, little-endian>, for a one-entry array
// map with 4-byte keys and values.
std::string TgidFilterSet(const char* pszMap);

}  // namespace movra_cli_bench

#endif
