// C++ names as their authors wrote them, through the C++ runtime's own
// demangler (abi::__cxa_demangle).
#ifndef MOVRA_RESOLVER_DEMANGLE_H
#define MOVRA_RESOLVER_DEMANGLE_H

#include <string>

namespace movra {

// The demangled name, or "" when strName is not a mangled C++ name.
std::string Demangle(const std::string& strName);

// "ns::K::m(int) const" -> "ns::K::m": the name without its parameter list
// and qualifiers.  Unchanged when there is no parameter list.
std::string WithoutParameters(const std::string& strDemangled);

}  // namespace movra

#endif
