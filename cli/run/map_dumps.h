// The maps --dump names: read whole through the library at each report
// and written into the record stream in the run's format.
#ifndef MOVRA_CLI_MAP_DUMPS_H
#define MOVRA_CLI_MAP_DUMPS_H

#include "encoding/out_buffer.h"
#include "object/map_layout.h"
#include "options/common_options.h"
#include "output/map_dump.h"

#include <movraebpf/probes.h>

#include <string>
#include <vector>

namespace movra_cli {

class OutputStream;

// One reading of strMap, sorted by key; an array's entries whose values
// are all zero are left out unless bAll.  strWhy is empty, or says why the
// library could not read it whole (the snapshot holds what it did read).
MapSnapshot ReadMap(movra::Probes& probes, const std::string& strMap, const movra::MapInfo& info,
                    const MapPart& key, bool bAll, std::string& strWhy);

class MapDumps {
public:
    // Once the object is loaded: each map's layout from the types the
    // library gives.  With bVerbose, says on stderr what is shown as hex
    // and why.  bAsHist: each map is an array of log2 slots, drawn as a
    // histogram (answers/slot_histogram.h); false when one is not.
    bool Prepare(movra::Probes& probes, const std::vector<std::string>& maps, Format format,
                 bool bVerbose, std::string& strError, bool bAsHist = false);
    // A Reports printer: every map, in the order named.
    void Print(movra::Probes& probes, OutputStream& out);

private:
    struct Dump {
        std::string strName;
        movra::MapInfo info;
        MapLayout layout;
    };
    std::vector<Dump> m_dumps;
    Format m_format = Format::kText;
    bool m_bAll = false;  // -v: an array's zero entries too
    bool m_bAsHist = false;
    OutBuffer m_cell{256};
};

}  // namespace movra_cli

#endif
