// Records counted by the values of one or more fields together.  Each
// distinct tuple is a key of its own bytes (the values' kinds and
// contents), so that a record whose values were seen before costs one
// lookup and allocates nothing; a new tuple is copied once.
#ifndef MOVRA_CLI_COUNT_TABLE_H
#define MOVRA_CLI_COUNT_TABLE_H

#include "answers/picked_value.h"
#include "encoding/out_buffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace movra_cli {

class CountTable {
public:
    // The most distinct tuples kept; records of later ones are counted
    // apart, as not counted by value.
    static constexpr std::size_t kMaxValues = std::size_t{1} << 20;

    explicit CountTable(std::vector<std::string> names) : m_names(std::move(names)) {}

    // ppValues: one value per field, in the fields' order.
    void Add(const PickedValue* const* ppValues);

    // "comm,pid": the fields, as the JSON and CSV name them.
    std::string Name() const;

    // nTop: the rows shown, largest count first (0: all).
    void Draw(std::size_t nTop, OutBuffer& out) const;
    void AppendJson(std::size_t nTop, OutBuffer& out) const;
    void AppendCsv(std::size_t nTop, OutBuffer& out) const;

private:
    struct Row {
        std::vector<PickedValue> values;
        uint64_t ullCount;
    };
    // Every row, largest count first, equal counts by value.
    std::vector<Row> Sorted() const;
    std::vector<PickedValue> Decode(const std::string& strKey) const;

    std::vector<std::string> m_names;
    std::unordered_map<std::string, uint64_t> m_counts;
    std::string m_key;  // reused: the tuple being looked up
    uint64_t m_ullUncounted = 0;
};

}  // namespace movra_cli

#endif
