// How one map's keys and values read: each through its BTF type with the
// record decoder (a struct as an object, an integer as a number), or as raw
// bytes when the map declares no type or its type cannot be decoded.  Into
// any encoder (encoding/encoder.h); no kernel, no I/O.
#ifndef MOVRA_CLI_MAP_LAYOUT_H
#define MOVRA_CLI_MAP_LAYOUT_H

#include "encoding/encoder.h"
#include "object/record_plan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct btf;

namespace movra_cli {

// A map's key or its value (one CPU's).
class MapPart {
public:
    // uTypeId 0: raw bytes.  False, with why, when the type is there but
    // cannot be decoded or is not uSize bytes: the part stays raw.
    bool Compile(const btf* pBtf, uint32_t uTypeId, uint32_t uSize, std::string& strWhy);

    uint32_t Size() const { return m_uSize; }
    bool Decoded() const { return m_bPlan; }

    template <class Enc>
    void Walk(const uint8_t* p, Enc& enc) const
    {
        if (m_bPlan) {
            m_plan.Walk(p, m_uSize, enc);
        } else {
            enc.Bytes(p, m_uSize);
        }
    }
    // By field, as RecordPlan::Compare; raw bytes as memcmp.
    int Compare(const uint8_t* pA, const uint8_t* pB) const
    {
        return m_bPlan ? m_plan.Compare(pA, pB) : std::memcmp(pA, pB, m_uSize);
    }
    // Its CSV columns under strName: strName itself for one value,
    // strName.member for a struct's.
    std::vector<std::string> ColumnNames(const std::string& strName) const;

private:
    RecordPlan m_plan;
    bool m_bPlan = false;
    uint32_t m_uSize = 0;
};

// A map's key and value, compiled once for every reading of it.
struct MapLayout {
    MapPart key;
    MapPart value;
};

}  // namespace movra_cli

#endif
