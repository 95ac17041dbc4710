// A --set value as the kernel reads it.  For a per-CPU map the kernel copies
// one value for every possible CPU, each in a slot of the value size rounded
// up to 8 bytes; a value of the map's own size would leave it reading past
// the end of the buffer.
#ifndef MOVRA_CLI_MAP_SET_H
#define MOVRA_CLI_MAP_SET_H

#include "options/run_options.h"

#include <linux/bpf.h>

#include <cstdint>
#include <string>

namespace movra_cli {

// Checks set's key and value against the map's sizes and, for a per-CPU map,
// lays the value out for nCpus possible CPUs: one value given is copied to
// every CPU, nCpus values (CPU 0 first) go one to each.  False with
// strError otherwise.
bool LayOutMapSet(MapSet& set, bpf_map_type eType, uint32_t uKeySize, uint32_t uValueSize,
                  int nCpus, std::string& strError);

}  // namespace movra_cli

#endif
