// "a, b, c": how messages and tables list names, in one place.
#ifndef MOVRA_RESOLVER_LISTED_H
#define MOVRA_RESOLVER_LISTED_H

#include <string>
#include <string_view>

namespace movra {

inline void AppendListed(std::string& str, std::string_view strItem)
{
    if (!str.empty()) {
        str += ", ";
    }
    str += strItem;
}

// "; it has: a, b" after a name that is not there, so that a typo shows its
// fix; strNone ("no maps") when there is nothing to list.
inline std::string ItHas(std::string_view strList, std::string_view strNone)
{
    return "; it has: " + std::string(strList.empty() ? strNone : strList);
}

}  // namespace movra

#endif
