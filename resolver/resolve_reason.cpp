/*
 * Puts ": " only before a part that follows another, so empty parts leave no stray separator.
 */
#include "resolve_reason.h"

namespace movra {

std::string FormatReason(const ResolveReason& why)
{
    std::string str;
    for (const std::string* p : {&why.strFile, &why.strSymbol, &why.strDetail}) {
        if (!p->empty()) {
            str += (str.empty() ? "" : ": ") + *p;
        }
    }
    return str;
}

}  // namespace movra
