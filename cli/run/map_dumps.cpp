/*
 * Reads whole BPF maps and appends them to the output stream, as entries or as log2 histograms.
 * Prepare must succeed first: it stores each map's description and compiled layout in m_dumps,
 * along with the format and flags. Print then takes a fresh snapshot of each stored map through
 * ReadMap and hands it to the formatter the flags choose.
 */
#include "run/map_dumps.h"

#include "answers/slot_histogram.h"
#include "output/output_stream.h"
#include "process/report.h"

#include <linux/bpf.h>

namespace movra_cli {
namespace {

// An array has an entry for each index whether or not anything was written, so its zeros say
// little; a hash entry is there because something put it there, and stays even when zero.
bool IsArray(uint32_t uType)
{
    return uType == BPF_MAP_TYPE_ARRAY || uType == BPF_MAP_TYPE_PERCPU_ARRAY;
}

}  // namespace

MapSnapshot ReadMap(movra::Probes& probes, const std::string& strMap, const movra::MapInfo& info,
                    const MapPart& key, bool bAll, std::string& strWhy)
{
    // The kernel pads each CPU's copy of a value to 8 bytes: a 12-byte value takes (12 + 7) / 8 *
    // 8 = 16 bytes per CPU.
    const std::size_t nStride = info.cpus > 1 ? (info.value_size + 7) / 8 * 8 : info.value_size;
    MapSnapshot snap(strMap, info.key_size, info.value_size, info.cpus, nStride);
    const movra::Status st =
        probes.ForEachEntry(strMap, [&](const movra::MapEntry& e) { snap.Add(e.key, e.values); });
    strWhy = st ? std::string() : st.message();
    if (IsArray(info.type) && !bAll) {
        snap.Keep([&](std::size_t i) { return !snap.IsZero(i); });
    }
    snap.SortByKey(key);
    return snap;
}

bool MapDumps::Prepare(movra::Probes& probes, const std::vector<std::string>& maps, Format format,
                       bool bVerbose, std::string& strError, bool bAsHist)
{
    m_format = format;
    m_bAll = bVerbose;
    m_bAsHist = bAsHist;
    for (const std::string& strMap : maps) {
        Dump dump;
        dump.strName = strMap;
        if (const movra::Status st = probes.DescribeMap(strMap, dump.info); !st) {
            strError = st.message();
            return false;
        }
        const SlotMapShape shape{dump.info.type, dump.info.key_size, dump.info.value_size,
                                 dump.info.max_entries};
        if (bAsHist && !CheckSlotMap(strMap, shape, strError)) {
            return false;
        }
        std::string strWhy;
        // Compile stands left of bVerbose so that it runs in a quiet run too; only the warning
        // depends on -v.
        if (!dump.layout.key.Compile(probes.Btf(), dump.info.key_type_id, dump.info.key_size,
                                     strWhy) &&
            bVerbose) {
            ReportWarning("map '" + strMap + "': its keys are shown as hex: " + strWhy);
        }
        if (!dump.layout.value.Compile(probes.Btf(), dump.info.value_type_id, dump.info.value_size,
                                       strWhy) &&
            bVerbose) {
            ReportWarning("map '" + strMap + "': its values are shown as hex: " + strWhy);
        }
        if (bVerbose && dump.info.key_type_id == 0 && dump.info.value_type_id == 0) {
            ReportWarning("map '" + strMap + "' declares no key or value type: shown as hex");
        }
        m_dumps.push_back(std::move(dump));
    }
    return true;
}

void MapDumps::Print(movra::Probes& probes, OutputStream& out)
{
    for (const Dump& dump : m_dumps) {
        std::string strWhy;
        // A histogram needs its empty slots as well, so bAsHist keeps the zero entries even
        // without -v.
        const MapSnapshot snap =
            ReadMap(probes, dump.strName, dump.info, dump.layout.key, m_bAll || m_bAsHist, strWhy);
        // A failed read is only a warning: the entries read before it are still printed below.
        if (!strWhy.empty()) {
            ReportWarning(strWhy);
        }
        if (m_bAsHist) {
            AppendSlotHistogram(snap, dump.info.value_size, m_format, out.Buffer());
        } else {
            AppendMapDump(snap, dump.layout, m_format, out.Buffer(), m_cell);
        }
        if (out.Full()) {
            out.Flush();
        }
    }
}

}  // namespace movra_cli
