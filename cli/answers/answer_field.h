// A field the answers read from each record: a member of the --record
// type, found by its column in the record plan's walk (point.x), the
// record's envelope, which every record has (cpu, size), or the probe its
// cookie member names (probe, output/probe_names.h).
#ifndef MOVRA_CLI_ANSWER_FIELD_H
#define MOVRA_CLI_ANSWER_FIELD_H

#include "object/record_plan.h"

#include <cstdint>
#include <string>

namespace movra_cli {

struct AnswerField {
    enum Source { kColumn, kCpu, kSize, kProbe };
    std::string strName;  // as given
    Source eSource = kColumn;
    uint32_t uColumn = 0;         // of RecordPlan::Columns(), for kColumn
    RecordPlan::ColumnRead read;  // where it lies in each record, for kColumn
    RecordPlan::Column::Kind eKind = RecordPlan::Column::kUnsigned;
    uint32_t uBits = 0;
};

// What the field is wanted for: a histogram takes integers of up to 64
// bits; counting takes any member but an array.
enum class FieldUse { kCount, kHist };

// Looks strName up among the plan's members, then the envelope's (a member
// of that name comes first), then probe when bProbe (the type has a cookie
// member that names probes).  pPlan is null for records that are not
// decoded.  False, with strError naming pszOption and the fields there
// are, when there is no such field or it cannot serve the use.
bool ResolveField(const std::string& strName, const RecordPlan* pPlan, bool bProbe, FieldUse use,
                  const char* pszOption, AnswerField& out, std::string& strError);

}  // namespace movra_cli

#endif
