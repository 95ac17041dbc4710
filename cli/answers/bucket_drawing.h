// A histogram's rows in each output format.  Text has the look a bpftrace
// user knows: the bucket, its count, and a bar of '@' scaled so that the
// fullest bucket fills the 52 columns,
//   [32, 64)               5 |@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@|
// JSON is one document, {"hist":"FIELD","buckets":[{"low":L,"high":H,"count":C},...]}
// (an open end null; "map":"NAME" for a map drawn as one); CSV one row per
// bucket under hist,low,high,count (or map,low,high,count).
#ifndef MOVRA_CLI_BUCKET_DRAWING_H
#define MOVRA_CLI_BUCKET_DRAWING_H

#include "answers/histogram.h"
#include "encoding/out_buffer.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace movra_cli {

// The widest bar.
constexpr int kBarWidth = 52;

// The rows, one line each.
void DrawBuckets(const std::vector<Bucket>& rows, OutBuffer& out);
// What the histogram is of: a field ("hist") or a map ("map").
enum class HistOf { kField, kMap };
// The document and its newline; "missing":N after the buckets when
// ullMissing records were too short to hold the field.
void AppendBucketsJson(HistOf eOf, std::string_view strName, const std::vector<Bucket>& rows,
                       OutBuffer& out, uint64_t ullMissing = 0);
// The header row and a row per bucket.
void AppendBucketsCsv(HistOf eOf, std::string_view strName, const std::vector<Bucket>& rows,
                      OutBuffer& out);

}  // namespace movra_cli

#endif
