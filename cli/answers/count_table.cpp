/*
 * Counts records by a tuple of values and prints the tuples, largest count first. Add packs the
 * values into a byte string that serves as the hash key, and the printing methods unpack the keys
 * again through Sorted and Decode, so AppendKey and ReadKey must agree byte for byte. Decoded
 * strings are views into the map's own keys, so rows are good only while the table is left
 * unchanged. Each printing method builds and sorts its rows anew and leaves the counts as they
 * are.
 */
#include "answers/count_table.h"

#include "encoding/encoder.h"
#include "encoding/text_table.h"

#include <algorithm>
#include <cstring>

namespace movra_cli {
namespace {

// A value's bytes in the key: its kind, then what it holds.
void AppendKey(const PickedValue& v, std::string& key)
{
    key += static_cast<char>(v.eKind);
    switch (v.eKind) {
    case PickedValue::kUnsigned:
    case PickedValue::kSigned:
    case PickedValue::kBool:
    case PickedValue::kPointer:
    case PickedValue::kHex:
        key.append(reinterpret_cast<const char*>(&v.u), sizeof(v.u));
        break;
    case PickedValue::kFloat:
        // Floats are told apart by their bits, so 0.0 and -0.0 get separate rows.
        key.append(reinterpret_cast<const char*>(&v.d), sizeof(v.d));
        key += static_cast<char>(v.bSingle);
        break;
    case PickedValue::kString:
    case PickedValue::kSymbol:
    case PickedValue::kBytes: {
        // The length keeps neighbouring strings apart: without it, "ab" with "c" and "a" with "bc"
        // would have the same text bytes. It also lets the text hold zero bytes.
        const auto uSize = static_cast<uint32_t>(v.str.size());
        key.append(reinterpret_cast<const char*>(&uSize), sizeof(uSize));
        key.append(v.str.data(), v.str.size());
        break;
    }
    case PickedValue::kMissing:
    case PickedValue::kNull:
        break;
    }
}

// Reads back what AppendKey wrote at nPos; strings point into the key.
std::size_t ReadKey(const std::string& key, std::size_t nPos, PickedValue& v)
{
    v = PickedValue();
    v.eKind = static_cast<PickedValue::Kind>(key[nPos++]);
    switch (v.eKind) {
    case PickedValue::kUnsigned:
    case PickedValue::kSigned:
    case PickedValue::kBool:
    case PickedValue::kPointer:
    case PickedValue::kHex:
        std::memcpy(&v.u, key.data() + nPos, sizeof(v.u));
        return nPos + sizeof(v.u);
    case PickedValue::kFloat:
        std::memcpy(&v.d, key.data() + nPos, sizeof(v.d));
        v.bSingle = key[nPos + sizeof(v.d)] != 0;
        return nPos + sizeof(v.d) + 1;
    case PickedValue::kString:
    case PickedValue::kSymbol:
    case PickedValue::kBytes: {
        uint32_t uSize = 0;
        std::memcpy(&uSize, key.data() + nPos, sizeof(uSize));
        nPos += sizeof(uSize);
        v.str = std::string_view(key.data() + nPos, uSize);
        return nPos + uSize;
    }
    case PickedValue::kMissing:
    case PickedValue::kNull:
        break;
    }
    return nPos;
}

// -1, 0 or 1: kinds apart (a missing value last), numbers by value, text
// by its bytes.
int Compare(const PickedValue& a, const PickedValue& b)
{
    if (a.eKind != b.eKind) {
        if (a.eKind == PickedValue::kMissing || b.eKind == PickedValue::kMissing) {
            return a.eKind == PickedValue::kMissing ? 1 : -1;
        }
        return a.eKind < b.eKind ? -1 : 1;
    }
    switch (a.eKind) {
    case PickedValue::kSigned: {
        // Compared as signed: the stored bits of -1, taken as unsigned, would sort above every
        // positive number.
        const auto llA = static_cast<__int128>(a.u), llB = static_cast<__int128>(b.u);
        return llA < llB ? -1 : llA > llB ? 1 : 0;
    }
    case PickedValue::kFloat:
        return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
    case PickedValue::kString:
    case PickedValue::kSymbol:
    case PickedValue::kBytes: {
        const int n = a.str.compare(b.str);
        return n < 0 ? -1 : n > 0 ? 1 : 0;
    }
    case PickedValue::kMissing:
    case PickedValue::kNull:
        return 0;
    default:
        // Unsigned numbers, booleans, pointers and hex numbers all keep their value in u.
        return a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
    }
}

// The value as the text encoder writes it, copied out because the buffer ends with the call.
std::string TextOf(const PickedValue& v)
{
    OutBuffer buf(64);
    TextEncoder enc(buf);
    EncodeValue(v, enc);
    return std::string(buf.View());
}

}  // namespace

// Expects as many values as there are names. The key is built in a member string so that its
// storage can be used again for the next record.
void CountTable::Add(const PickedValue* const* ppValues)
{
    m_key.clear();
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        AppendKey(*ppValues[i], m_key);
    }
    const auto it = m_counts.find(m_key);
    if (it != m_counts.end()) {
        ++it->second;
    } else if (m_counts.size() < kMaxValues) {
        m_counts.emplace(m_key, 1);
    } else {
        ++m_ullUncounted;
    }
}

std::string CountTable::Name() const
{
    std::string str;
    for (const std::string& strName : m_names) {
        str += (str.empty() ? "" : ",") + strName;
    }
    return str;
}

// Walks the key in the order Add wrote it, each value starting where the last one ended.
std::vector<PickedValue> CountTable::Decode(const std::string& strKey) const
{
    std::vector<PickedValue> values(m_names.size());
    std::size_t nPos = 0;
    for (PickedValue& v : values) {
        nPos = ReadKey(strKey, nPos, v);
    }
    return values;
}

std::vector<CountTable::Row> CountTable::Sorted() const
{
    std::vector<Row> rows;
    rows.reserve(m_counts.size());
    // The key must be bound by reference: the decoded strings point into it, and a copy would be
    // gone after each turn of the loop.
    for (const auto& [strKey, ullCount] : m_counts) {
        rows.push_back(Row{Decode(strKey), ullCount});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.ullCount != b.ullCount) {
            return a.ullCount > b.ullCount;
        }
        // The map has no order of its own, so equal counts are settled by the first field that
        // differs. This keeps the output the same from one run to the next for the same counts.
        for (std::size_t i = 0; i < a.values.size(); ++i) {
            if (const int n = Compare(a.values[i], b.values[i])) {
                return n < 0;
            }
        }
        return false;
    });
    return rows;
}

void CountTable::Draw(std::size_t nTop, OutBuffer& out) const
{
    std::vector<Row> rows = Sorted();
    // A limit of 0 shows every row, and one beyond the number of rows is cut to it.
    const std::size_t nShown = nTop == 0 ? rows.size() : std::min(nTop, rows.size());
    // The count first, as uniq -c puts it, so that it lines up on the right.
    TableLayout layout;
    layout.bFit = true;
    layout.columns.push_back(TableColumn{5, true, "  "});
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        layout.columns.push_back(TableColumn{0, false, "  "});
    }
    TextTableEncoder table(out, std::move(layout));
    table.BeginArray();
    for (std::size_t r = 0; r < nShown; ++r) {
        table.BeginObject();
        table.Key("count", true);
        table.Unsigned(rows[r].ullCount);
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            table.Key(m_names[i]);
            table.String(TextOf(rows[r].values[i]));  // quoted and escaped as records show it
        }
        table.EndObject();
    }
    table.EndArray();
    // Sums up the rows left out. With counts 10, 5, 3, 2 and 1 and a limit of 3, this prints "(2
    // more values, 3 records)".
    if (nShown < rows.size()) {
        uint64_t ullRest = 0;
        for (std::size_t r = nShown; r < rows.size(); ++r) {
            ullRest += rows[r].ullCount;
        }
        out.Append("(" + std::to_string(rows.size() - nShown) + " more value" +
                   (rows.size() - nShown == 1 ? "" : "s") + ", " + std::to_string(ullRest) +
                   " record" + (ullRest == 1 ? "" : "s") + ")\n");
    }
    // Kept apart from the line above, since these records belong to no row.
    if (m_ullUncounted != 0) {
        out.Append("(" + std::to_string(m_ullUncounted) + " records not counted: more than " +
                   std::to_string(kMaxValues) + " values)\n");
    }
}

void CountTable::AppendJson(std::size_t nTop, OutBuffer& out) const
{
    std::vector<Row> rows = Sorted();
    const std::size_t nShown = nTop == 0 ? rows.size() : std::min(nTop, rows.size());
    JsonEncoder enc(out);
    enc.BeginObject();
    enc.Key("count_by", true);
    enc.String(Name());
    enc.Key("counts", true);
    enc.BeginArray();
    for (std::size_t r = 0; r < nShown; ++r) {
        enc.BeginObject();
        enc.Key("value", true);
        // A single field gives its value bare; several give an object keyed by field name. Values
        // keep their types either way, as they go through the JSON encoder and not through text.
        if (m_names.size() == 1) {
            EncodeValue(rows[r].values[0], enc);
        } else {
            enc.BeginObject();
            for (std::size_t i = 0; i < m_names.size(); ++i) {
                enc.Key(m_names[i]);
                EncodeValue(rows[r].values[i], enc);
            }
            enc.EndObject();
        }
        enc.Key("count", true);
        enc.Unsigned(rows[r].ullCount);
        enc.EndObject();
    }
    enc.EndArray();
    // Present only when the limit cut rows off, so a reader can tell a full list from a shortened
    // one.
    if (nShown < rows.size()) {
        uint64_t ullRest = 0;
        for (std::size_t r = nShown; r < rows.size(); ++r) {
            ullRest += rows[r].ullCount;
        }
        enc.Key("rest", true);
        enc.BeginObject();
        enc.Key("values", true);
        enc.Unsigned(rows.size() - nShown);
        enc.Key("count", true);
        enc.Unsigned(ullRest);
        enc.EndObject();
    }
    if (m_ullUncounted != 0) {
        enc.Key("uncounted", true);
        enc.Unsigned(m_ullUncounted);
    }
    enc.EndObject();
    out.Append('\n');
}

// The table is rectangular: the joined name, one column per field, then the count. For fields comm
// and pid the header is count_by, comm, pid, count, and each row starts with the name "comm,pid".
// Totals for cut-off and uncounted records are given in the other two formats only.
void CountTable::AppendCsv(std::size_t nTop, OutBuffer& out) const
{
    std::vector<Row> rows = Sorted();
    const std::size_t nShown = nTop == 0 ? rows.size() : std::min(nTop, rows.size());
    OutBuffer cell(64);
    CsvEncoder enc(out, cell);
    enc.Cell("count_by");
    for (const std::string& strName : m_names) {
        enc.Cell(strName);
    }
    enc.Cell("count");
    enc.EndRow();
    const std::string strName = Name();
    for (std::size_t r = 0; r < nShown; ++r) {
        enc.String(strName);
        for (const PickedValue& v : rows[r].values) {
            EncodeValue(v, enc);
        }
        enc.Unsigned(rows[r].ullCount);
        enc.EndRow();
    }
}

}  // namespace movra_cli
