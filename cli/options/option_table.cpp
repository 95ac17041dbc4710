/*
 * Makes getopt_long's option array, its short option string and the help text from the same rows,
 * so the three agree. Rows with no short letter are told apart by an id computed from their index,
 * which RowOf turns back into the index; the rows must therefore be in the same order for both.
 */
#include "options/option_table.h"

#include <sstream>

namespace movra_cli {

std::vector<option> LongOptions(const std::vector<OptionText>& rows)
{
    std::vector<option> longs;
    for (size_t i = 0; i < rows.size(); ++i) {
        const OptionText& row = rows[i];
        // The same rule as in RowOf: with no letter, the row at index 3 gets 1003, beyond every
        // char value and so clear of the letters, ':' and '?'.
        const int nId = row.cShort != '\0' ? row.cShort : kFirstLongId + static_cast<int>(i);
        longs.push_back(
            {row.pszLong, row.pszValue != nullptr ? required_argument : no_argument, nullptr, nId});
    }
    // getopt_long is given no length and stops at this all-zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});
    return longs;
}

std::string ShortOptions(const std::vector<OptionText>& rows)
{
    // A leading ':' makes getopt_long answer ':' for a missing value and '?' for an unknown
    // option, a difference OptionError relies on.
    std::string str = ":";
    for (const OptionText& row : rows) {
        if (row.cShort != '\0') {
            str += row.cShort;
            if (row.pszValue != nullptr) {
                str += ':';
            }
        }
    }
    return str;
}

int RowOf(const std::vector<OptionText>& rows, int nOpt)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const int nId =
            rows[i].cShort != '\0' ? rows[i].cShort : kFirstLongId + static_cast<int>(i);
        if (nOpt == nId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

namespace {

std::vector<std::string> SplitLines(const char* psz)
{
    std::vector<std::string> lines;
    std::istringstream in(psz != nullptr ? psz : "");
    for (std::string strLine; std::getline(in, strLine);) {
        lines.push_back(strLine);
    }
    return lines;
}

// One row: each form of its name and value on a line of its own, then its
// help beside the last form when that leaves two blanks, else below it.
std::string RowText(const HelpLayout& layout, const OptionText& row)
{
    std::string strName = "  ";
    if (row.cShort != '\0') {
        strName += std::string("-") + row.cShort + ", ";
    } else if (layout.bShortColumn) {
        strName += "    ";
    }
    strName += std::string("--") + row.pszLong;
    // An option without a value still gets one empty form, so that its name is written once.
    std::vector<std::string> forms =
        row.pszValue != nullptr ? SplitLines(row.pszValue) : std::vector<std::string>{""};
    std::string str;
    for (size_t i = 0; i < forms.size(); ++i) {
        str += strName + (forms[i].empty() ? "" : " " + forms[i]);
        if (i + 1 < forms.size()) {
            str += "\n";
        }
    }
    const size_t nLastLine =
        str.size() - (str.rfind('\n') == std::string::npos ? 0 : str.rfind('\n') + 1);
    const std::string strIndent(layout.nColumn, ' ');
    const std::vector<std::string> help = SplitLines(row.pszHelp);
    for (size_t i = 0; i < help.size(); ++i) {
        // With the column at 27, a last line of 25 characters leaves the two blanks, and one of 26
        // sends the help to the next line.
        if (i == 0 && nLastLine + 2 <= layout.nColumn) {
            str += std::string(layout.nColumn - nLastLine, ' ') + help[i] + "\n";
        } else {
            str += (i == 0 ? "\n" : "") + strIndent + help[i] + "\n";
        }
    }
    if (help.empty()) {
        str += "\n";
    }
    return str;
}

}  // namespace

std::string HelpText(const HelpLayout& layout, const std::vector<OptionText>& rows)
{
    std::string str = layout.pszHead;
    const char* pszGroup = nullptr;
    for (const OptionText& row : rows) {
        // A heading is written whenever the group's text changes, so rows of one group must stand
        // together or the heading appears twice.
        if (pszGroup == nullptr || std::string(pszGroup) != row.pszGroup) {
            pszGroup = row.pszGroup;
            str += std::string("\n") + pszGroup + "\n";
        }
        str += RowText(layout, row);
    }
    return str + "\n" + layout.pszTail;
}

std::vector<std::string> OptionNames(const std::vector<OptionText>& rows)
{
    std::vector<std::string> names;
    for (const OptionText& row : rows) {
        names.push_back(std::string("--") + row.pszLong);
        if (row.cShort != '\0') {
            names.push_back(std::string("-") + row.cShort);
        }
    }
    return names;
}

}  // namespace movra_cli
