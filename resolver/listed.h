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

}  // namespace movra

#endif
