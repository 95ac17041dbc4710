#include "output/map_dump.h"

#include "encoding/encoder.h"

#include <algorithm>
#include <cstring>

namespace movra_cli {
namespace {

// Writes a lone CPU's value bare, without an array around it.
template <class Enc>
void Value(const MapSnapshot& snap, const MapPart& value, std::size_t i, Enc& enc)
{
    if (snap.Cpus() == 1) {
        value.Walk(snap.Value(i), enc);
        return;
    }
    enc.BeginArray();
    for (int nCpu = 0; nCpu < snap.Cpus(); ++nCpu) {
        value.Walk(snap.Value(i, nCpu), enc);
    }
    enc.EndArray();
}

void AppendText(const MapSnapshot& snap, const MapLayout& layout, OutBuffer& out)
{
    out.Append("map ");
    out.AppendPrintable(snap.Name());
    out.Append('\n');
    for (std::size_t i = 0; i < snap.Count(); ++i) {
        // The outermost object shows no braces: the words and values are the line.
        TextEncoder enc(out);
        enc.BeginObject();
        enc.Symbol("key");
        layout.key.Walk(snap.Key(i), enc);
        enc.Symbol("value");
        Value(snap, layout.value, i, enc);
        enc.EndObject();
        out.Append('\n');
    }
}

// An empty map still gives a complete document, with an empty entries array.
void AppendJson(const MapSnapshot& snap, const MapLayout& layout, OutBuffer& out)
{
    JsonEncoder enc(out);
    enc.BeginObject();
    enc.Key("map", true);
    enc.String(snap.Name());
    enc.Key("entries", true);
    enc.BeginArray();
    for (std::size_t i = 0; i < snap.Count(); ++i) {
        enc.BeginObject();
        enc.Key("key", true);
        layout.key.Walk(snap.Key(i), enc);
        enc.Key("value", true);
        Value(snap, layout.value, i, enc);
        enc.EndObject();
    }
    enc.EndArray();
    enc.EndObject();
    out.Append('\n');
}

void AppendCsv(const MapSnapshot& snap, const MapLayout& layout, OutBuffer& out, OutBuffer& cell)
{
    CsvEncoder enc(out, cell);
    enc.Cell("map");
    for (const std::string& str : layout.key.ColumnNames("key")) {
        enc.Cell(str);
    }
    // Per CPU, the value is one array: one cell.
    const std::vector<std::string> values =
        snap.Cpus() == 1 ? layout.value.ColumnNames("value") : std::vector<std::string>{"value"};
    for (const std::string& str : values) {
        enc.Cell(str);
    }
    enc.EndRow();
    for (std::size_t i = 0; i < snap.Count(); ++i) {
        // The name repeats in each row to fill the "map" column; name, key and value must follow
        // the header's order.
        enc.String(snap.Name());
        enc.BeginObject();
        layout.key.Walk(snap.Key(i), enc);
        Value(snap, layout.value, i, enc);
        enc.EndObject();
        enc.EndRow();
    }
}

}  // namespace

MapSnapshot::MapSnapshot(std::string strName, std::size_t nKeySize, std::size_t nValueSize,
                         int nCpus, std::size_t nValueStride)
    : m_strName(std::move(strName)),
      m_nKeySize(nKeySize),
      m_nValueSize(nValueSize),
      m_nCpus(nCpus > 0 ? nCpus : 1),
      m_nStride(nValueStride),
      m_nEntryBytes(m_nCpus == 1 ? nValueSize : nValueStride * static_cast<std::size_t>(m_nCpus))
{}

// pValues must have m_nEntryBytes readable bytes, the padding between CPUs included.
void MapSnapshot::Add(const void* pKey, const void* pValues)
{
    const auto* pK = static_cast<const uint8_t*>(pKey);
    const auto* pV = static_cast<const uint8_t*>(pValues);
    m_keys.insert(m_keys.end(), pK, pK + m_nKeySize);
    m_values.insert(m_values.end(), pV, pV + m_nEntryBytes);
    // The index is the entry's slot in the byte arrays. That holds only until Keep shortens
    // m_order, so entries are added before any are filtered out.
    m_order.push_back(m_order.size());
}

// Looks at m_nValueSize bytes per CPU, so padding up to the stride does not count.
bool MapSnapshot::IsZero(std::size_t i) const
{
    for (int nCpu = 0; nCpu < m_nCpus; ++nCpu) {
        const uint8_t* p = Value(i, nCpu);
        if (std::any_of(p, p + m_nValueSize, [](uint8_t u) { return u != 0; })) {
            return false;
        }
    }
    return true;
}

void MapSnapshot::SortByKey(const MapPart& key)
{
    // a and b are slots, not positions, so the key addresses come straight from m_keys; Key()
    // would look them up in m_order while it is being rearranged. Keys added as 7, 3, 5 and
    // compared as numbers leave m_order as 1, 2, 0.
    std::stable_sort(m_order.begin(), m_order.end(), [&](std::size_t a, std::size_t b) {
        return key.Compare(m_keys.data() + a * m_nKeySize, m_keys.data() + b * m_nKeySize) < 0;
    });
}

void AppendMapDump(const MapSnapshot& snap, const MapLayout& layout, Format format, OutBuffer& out,
                   OutBuffer& cell)
{
    switch (format) {
    case Format::kText:
        AppendText(snap, layout, out);
        break;
    case Format::kJson:
        AppendJson(snap, layout, out);
        break;
    case Format::kCsv:
        AppendCsv(snap, layout, out, cell);
        break;
    }
}

}  // namespace movra_cli
