#include "demangle.h"

#include <cctype>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace movra {

std::string Demangle(const std::string& strName)
{
    if (strName.compare(0, 2, "_Z") != 0) {
        return "";
    }
    int nStatus = 0;
    std::unique_ptr<char, void (*)(void*)> p(
        abi::__cxa_demangle(strName.c_str(), nullptr, nullptr, &nStatus), std::free);
    return nStatus == 0 && p ? std::string(p.get()) : "";
}

std::string WithoutParameters(const std::string& strDemangled)
{
    // The parameter list is the last top-level "(...)" group; templates and
    // "operator()" hold parentheses and angle brackets of their own.
    if (strDemangled.empty() || strDemangled.find('(') == std::string::npos) {
        return strDemangled;
    }
    int nDepth = 0;
    size_t nOpen = std::string::npos;
    // Scanning backwards skips trailing qualifiers and nested groups: "f(void (*)(int))" reaches
    // depth 2 twice and returns to 0 only at the parenthesis after f.
    for (size_t i = strDemangled.size(); i-- > 0;) {
        const char c = strDemangled[i];
        if (c == ')') {
            ++nDepth;
        } else if (c == '(') {
            if (--nDepth == 0) {
                nOpen = i;
                break;
            }
        }
    }
    // A group at position 0, as in "(anonymous namespace)::x", leaves no name before it, so the
    // text is kept whole.
    if (nOpen == std::string::npos || nOpen == 0) {
        return strDemangled;
    }
    std::string strName = strDemangled.substr(0, nOpen);
    // A template function's name carries its return type: "void ns::f<int>".
    if (!strName.empty() && strName.back() == '>') {
        int nAngle = 0;
        for (size_t i = strName.size(); i-- > 0;) {
            const char c = strName[i];
            nAngle += c == '>' ? 1 : c == '<' ? -1 : 0;
            // A blank inside the angle brackets does not count: "void ns::f<unsigned int>" loses
            // only "void ".
            if (c == ' ' && nAngle == 0) {
                strName.erase(0, i + 1);
                break;
            }
        }
    }
    return strName;
}

std::string WithoutQualifiers(const std::string& strDemangled)
{
    // Qualifiers hold no ')': the last one closes the parameter list.
    const size_t nClose = strDemangled.rfind(')');
    // This also drops a " [clone .isra.0]" that follows the parameter list.
    return nClose == std::string::npos ? strDemangled : strDemangled.substr(0, nClose + 1);
}

std::string CloneOrigin(const std::string& strName, bool bDemangled)
{
    if (bDemangled) {
        const size_t n = strName.find(" [clone .");
        return n == std::string::npos || strName.back() != ']' ? "" : strName.substr(0, n);
    }
    for (const char* psz : {".isra.", ".constprop.", ".part.", ".cold", ".lto_priv."}) {
        const size_t n = strName.find(psz);
        // A marker at the very start would leave an empty origin, so it does not count.
        if (n != std::string::npos && n > 0) {
            return strName.substr(0, n);
        }
    }
    return "";
}

std::string Compact(const std::string& strName)
{
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    std::string strOut;
    for (size_t i = 0; i < strName.size(); ++i) {
        if (strName[i] != ' ') {
            strOut += strName[i];
            continue;
        }
        size_t nNext = i;
        while (nNext < strName.size() && strName[nNext] == ' ') {
            ++nNext;
        }
        if (!strOut.empty() && nNext < strName.size() && word(strOut.back()) &&
            word(strName[nNext])) {
            strOut += ' ';
        }
        i = nNext - 1;
    }
    return strOut;
}

}  // namespace movra
