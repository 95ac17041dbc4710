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

// "ns::K::m(int) const" -> "ns::K::m(int)": the parameter list kept, the
// qualifiers after it (const, volatile, &, &&) dropped.
std::string WithoutQualifiers(const std::string& strDemangled);

// GCC's copies of a function (.isra, .constprop, .part, ...): the name of
// what was copied, "" when the name is no clone's.  For a demangled name
// "ns::f(int) [clone .isra.0]" -> "ns::f(int)"; for a C name
// "f.constprop.0" -> "f".
std::string CloneOrigin(const std::string& strName, bool bDemangled);

// The name with only the blanks that separate two words ("unsigned int"),
// so that "m(long,int)" and the demangler's "m(long, int)" compare equal.
std::string Compact(const std::string& strName);

}  // namespace movra

#endif
