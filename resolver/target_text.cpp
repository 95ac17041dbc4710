/*
 * Splits a probe target into FILE and either a raw offset or a symbol, at the ':' that FileEnd
 * picks. The first fault found ends the parse; out is assigned only on success, error only on
 * failure.
 */
#include "target_text.h"

#include "numbers.h"
#include "symbol_query.h"

namespace movra {
namespace {

size_t FileEnd(const std::string& strText)
{
    const size_t nSlash = strText.rfind('/');
    size_t i = nSlash != std::string::npos ? nSlash + 1 : 0;
    // "a::b:f" skips the pair at 1 and stops at the lone ':' at 4, so FILE is "a::b". A ':' that
    // ends the text counts as lone, which lets "app:" be reported as kNoWhere.
    for (; (i = strText.find(':', i)) != std::string::npos; i += 2) {
        if (i + 1 >= strText.size() || strText[i + 1] != ':') {
            return i;
        }
    }
    return std::string::npos;
}

bool Fail(TargetTextError& error, TargetTextFault fault, std::string strDetail = std::string())
{
    error.fault = fault;
    error.strDetail = std::move(strDetail);
    return false;
}

}  // namespace

bool ParseTargetText(const std::string& strText, TargetText& out, TargetTextError& error)
{
    const size_t nColon = FileEnd(strText);
    if (nColon == std::string::npos || nColon == 0) {
        return Fail(error, TargetTextFault::kNoFile);
    }
    const std::string strWhere = strText.substr(nColon + 1);
    if (strWhere.empty()) {
        return Fail(error, TargetTextFault::kNoWhere);
    }
    TargetText text;
    text.strFile = strText.substr(0, nColon);
    if (LooksHex(strWhere)) {
        if (!ParseHex(strWhere, text.ullOffset)) {
            return Fail(error, TargetTextFault::kBadOffset, strWhere);
        }
    } else {
        // ParseSymbolQuery would refuse "+4" as well, but the fault would then be kBadSymbol.
        if (strWhere[0] == '+') {
            return Fail(error, TargetTextFault::kNoSymbol);
        }
        // The resolver reads the symbol again; checking it here makes a
        // malformed one an error in the text.
        SymbolQuery query;
        std::string strWhy;
        if (!ParseSymbolQuery(strWhere, query, strWhy)) {
            return Fail(error, TargetTextFault::kBadSymbol, strWhy);
        }
        text.strSymbol = strWhere;
    }
    out = text;
    return true;
}

}  // namespace movra
