/*
 * Turns a field name given on the command line into a description of where to read it in each
 * record, or into an error listing the names that would work. ResolveField searches the plan's
 * columns first, then cpu and size, then probe. Serves decides which column kinds suit the use,
 * and Candidates applies the same test, so the message offers only columns that would be accepted.
 */
#include "answers/answer_field.h"

#include "listed.h"

#include <vector>

namespace movra_cli {
namespace {

using Column = RecordPlan::Column;

const char* KindName(Column::Kind eKind)
{
    switch (eKind) {
    case Column::kUnsigned:
        return "an unsigned integer";
    case Column::kSigned:
        return "a signed integer";
    case Column::kBool:
        return "a bool";
    case Column::kEnum:
        return "an enum";
    case Column::kPointer:
        return "a pointer";
    case Column::kFloat:
        return "a float";
    case Column::kString:
        return "a string";
    case Column::kBytes:
        return "raw bytes";
    case Column::kArray:
        return "an array";
    }
    return "?";
}

// Counting takes all but arrays, so a 128-bit integer can be counted but not put in a histogram.
// Bools, enums and pointers are refused for histograms as well, whatever their width.
bool Serves(const Column& column, FieldUse use)
{
    if (use == FieldUse::kCount) {
        return column.eKind != Column::kArray;
    }
    return (column.eKind == Column::kUnsigned || column.eKind == Column::kSigned) &&
           column.uBits <= 64;
}

// The fields that could serve, for the message.
std::string Candidates(const std::vector<Column>& columns, bool bProbe, FieldUse use)
{
    std::string str;
    for (const Column& column : columns) {
        if (Serves(column, use)) {
            movra::AppendListed(str, column.strName);
        }
    }
    // Both are 32-bit integers that every record has, so they fit either use. The probe is a name
    // and is offered for counting only.
    movra::AppendListed(str, "cpu");
    movra::AppendListed(str, "size");
    if (bProbe && use == FieldUse::kCount) {
        movra::AppendListed(str, "probe");
    }
    return str;
}

}  // namespace

bool ResolveField(const std::string& strName, const RecordPlan* pPlan, bool bProbe, FieldUse use,
                  const char* pszOption, AnswerField& out, std::string& strError)
{
    const std::string strWhat = std::string(pszOption) + " '" + strName + "': ";
    // Without a plan the list is empty, so the loop below does not run and pPlan is not
    // dereferenced there.
    const std::vector<Column> columns = pPlan != nullptr ? pPlan->Columns() : std::vector<Column>();
    AnswerField field;
    field.strName = strName;
    for (uint32_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        if (column.strName != strName) {
            continue;
        }
        // A member that matches by name but cannot serve ends the search with an error; it does
        // not fall through to an envelope field of the same name.
        if (!Serves(column, use)) {
            const std::string strIs =
                std::string(KindName(column.eKind)) +
                (column.uBits > 64 ? " of " + std::to_string(column.uBits) + " bits" : "");
            strError =
                strWhat + "member " + strName + " of " + pPlan->TypeName() + " is " + strIs +
                (use == FieldUse::kHist ? ", not an integer of at most 64 bits"
                                        : ", which cannot be counted by") +
                "; " +
                (use == FieldUse::kHist ? "the fields that can be: " : "the fields there are: ") +
                Candidates(columns, bProbe, use);
            return false;
        }
        field.eSource = AnswerField::kColumn;
        // The position in Columns() is the column's identity, both here and for CompileRead, so
        // the loop index must not be renumbered or filtered.
        field.uColumn = i;
        pPlan->CompileRead(i, field.read);  // served, so not an array
        field.eKind = column.eKind;
        field.uBits = column.uBits;
        // The result is built in a local and copied out only on success, so a failed lookup leaves
        // the caller's out as it was.
        out = field;
        return true;
    }
    if (strName == "cpu" || strName == "size") {
        field.eSource = strName == "cpu" ? AnswerField::kCpu : AnswerField::kSize;
        field.eKind = strName == "cpu" ? Column::kSigned : Column::kUnsigned;
        field.uBits = 32;
        out = field;
        return true;
    }
    // When bProbe is false this name gets no special treatment and ends in one of the errors
    // below, like any unknown one.
    if (strName == "probe" && bProbe) {
        if (use == FieldUse::kHist) {
            strError = strWhat + "the probe a record came from is a name, not an integer";
            return false;
        }
        field.eSource = AnswerField::kProbe;
        field.eKind = Column::kString;
        out = field;
        return true;
    }
    if (pPlan == nullptr) {
        strError =
            strWhat +
            "records are not decoded, so the only fields are cpu and size; give --record TYPE "
            "to name the members of a type";
    } else {
        strError =
            strWhat + pPlan->TypeName() + " has no member " + strName + "; " +
            (use == FieldUse::kHist ? "the fields that can be: " : "the fields there are: ") +
            Candidates(columns, bProbe, use);
    }
    return false;
}

}  // namespace movra_cli
