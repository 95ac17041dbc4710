/*
 * Splits a symbol argument into name, version and addend, and tests a definition's version against
 * the result. ParseSymbolQuery works from the right: it cuts the addend off first, then splits the
 * rest at the first '@'.
 */
#include "symbol_query.h"

#include "numbers.h"

namespace movra {
namespace {

// The '+' that starts the addend, if any.  C++ operators hold '+' of their
// own ("operator+", "operator++(int)"), so a '+' right after "operator",
// or inside a parameter list, belongs to the name.
size_t AddendPlus(const std::string& str)
{
    // In "f(A+B)" a ')' follows the last '+', so that plus is part of the name and there is no
    // addend.
    const size_t nPlus = str.rfind('+');
    if (nPlus == std::string::npos || str.find(')', nPlus) != std::string::npos) {
        return std::string::npos;
    }
    size_t nStart = nPlus;
    // Steps back over a run of pluses, so that "operator++" is recognised from its last '+' as
    // well.
    while (nStart > 0 && str[nStart - 1] == '+') {
        --nStart;
    }
    static const std::string kOperator = "operator";
    if (nStart >= kOperator.size() &&
        str.compare(nStart - kOperator.size(), kOperator.size(), kOperator) == 0) {
        // "operator+" alone; "operator++5" would be operator+ plus 5, which
        // nobody writes: "operator+" and "operator++" are names.
        return std::string::npos;
    }
    return str.find('+');
}

}  // namespace

bool IsGlob(const std::string& strName)
{
    return strName.find_first_of("*?[") != std::string::npos;
}

bool ParseSymbolQuery(const std::string& strText, SymbolQuery& out, std::string& strWhy)
{
    SymbolQuery q;
    std::string strName = strText;
    const size_t nPlus = AddendPlus(strText);
    if (nPlus != std::string::npos) {
        strName = strText.substr(0, nPlus);
        const std::string strAddend = strText.substr(nPlus + 1);
        if (!ParseUnsigned(strAddend, q.ullAddend)) {
            strWhy = "malformed offset \"+" + strAddend + "\" (expected +0xHEX or +DECIMAL)";
            return false;
        }
        // Kept apart from the value, so "foo+0" still counts as having an addend.
        q.bHasAddend = true;
    }
    const size_t nAt = strName.find('@');
    q.strName = strName.substr(0, nAt);
    if (nAt != std::string::npos) {
        // For "foo@@V1" nAt is 3 and the next character is '@', so the version starts at 5. A
        // third '@' would land in the version and is refused below.
        const bool bDefault = nAt + 1 < strName.size() && strName[nAt + 1] == '@';
        q.eVersion = bDefault ? SymbolQuery::kDefaultVersion : SymbolQuery::kAnyVersion;
        q.strVersion = strName.substr(nAt + (bDefault ? 2 : 1));
        if (q.strVersion.empty() || q.strVersion.find('@') != std::string::npos) {
            strWhy = "malformed version (expected NAME@VERSION or NAME@@VERSION)";
            return false;
        }
    }
    if (q.strName.empty()) {
        strWhy = "empty symbol name";
        return false;
    }
    // Written only once every check has passed; on failure the caller's query is unchanged.
    out = q;
    return true;
}

bool VersionFits(const SymbolQuery& q, const std::string& strVersion, bool bDefault)
{
    switch (q.eVersion) {
    case SymbolQuery::kPlain:
        return true;
    case SymbolQuery::kAnyVersion:
        return strVersion == q.strVersion;
    case SymbolQuery::kDefaultVersion:
        return bDefault && strVersion == q.strVersion;
    }
    return false;
}

}  // namespace movra
