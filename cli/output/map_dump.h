// A map's entries as one reading found them, and how they are written: in
// text a line "map NAME" and one line "key K value V" per entry, in JSON one
// document {"map":"NAME","entries":[{"key":K,"value":V},...]}, in CSV a
// header row (map, then the key's and the value's columns) and one row per
// entry.  A per-CPU value is an array, CPU 0 first.  What is read and how
// it is written stay apart: the snapshot is bytes, the layout decodes them.
#ifndef MOVRA_CLI_MAP_DUMP_H
#define MOVRA_CLI_MAP_DUMP_H

#include "encoding/out_buffer.h"
#include "object/map_layout.h"
#include "options/common_options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace movra_cli {

class MapSnapshot {
public:
    // nCpus values of nValueSize bytes, nValueStride apart, in each entry.
    MapSnapshot(std::string strName, std::size_t nKeySize, std::size_t nValueSize, int nCpus,
                std::size_t nValueStride);

    const std::string& Name() const { return m_strName; }
    int Cpus() const { return m_nCpus; }
    std::size_t Count() const { return m_order.size(); }
    const uint8_t* Key(std::size_t i) const { return m_keys.data() + m_order[i] * m_nKeySize; }
    const uint8_t* Value(std::size_t i, int nCpu = 0) const
    {
        return m_values.data() + m_order[i] * m_nEntryBytes +
               static_cast<std::size_t>(nCpu) * m_nStride;
    }

    // Copies one entry as the library hands it over.
    void Add(const void* pKey, const void* pValues);
    // Every value of every CPU is zero.
    bool IsZero(std::size_t i) const;
    // Keeps the entries that pass, in their order.
    template <class Pred>
    void Keep(Pred keep)
    {
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < Count(); ++i) {
            if (keep(i)) {
                kept.push_back(m_order[i]);
            }
        }
        m_order.swap(kept);
    }
    void SortByKey(const MapPart& key);

private:
    std::string m_strName;
    std::size_t m_nKeySize;
    std::size_t m_nValueSize;
    int m_nCpus;
    std::size_t m_nStride;
    std::size_t m_nEntryBytes;  // all CPUs' values
    std::vector<uint8_t> m_keys;
    std::vector<uint8_t> m_values;
    std::vector<std::size_t> m_order;  // entry indices, as sorted and kept
};

// cell: the CSV encoder's scratch space.
void AppendMapDump(const MapSnapshot& snap, const MapLayout& layout, Format format, OutBuffer& out,
                   OutBuffer& cell);

}  // namespace movra_cli

#endif
