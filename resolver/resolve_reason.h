// Why a probe target did not resolve, as data: what went wrong and the
// parts it is about.  The resolver never builds the finished line; whoever
// shows it (a command's stderr, a library's log) formats it, once.
#ifndef MOVRA_RESOLVER_RESOLVE_REASON_H
#define MOVRA_RESOLVER_RESOLVE_REASON_H

#include <string>

namespace movra {

struct ResolveReason {
    enum Kind {
        kNone,
        kBadQuery,     // the symbol argument is malformed
        kFile,         // no such file, unreadable, not regular, not ELF, malformed
        kProcess,      // no such process, or its files cannot be read as it sees them
        kNoSymbol,     // nothing of that name (or version)
        kImport,       // only an undefined import of that name
        kIfunc,        // an IFUNC, whose resolver runs only at load
        kAmbiguous,    // several definitions, or several C++ overloads
        kNotFunction,  // a symbol that is not code
        kPlacement,    // no segment holds it, or an addend past its end
        kGlob,         // a glob that matches nothing, or too much
    };
    Kind eKind = kNone;
    std::string strFile;    // the file as shown to the user; "" when none was named yet
    std::string strSymbol;  // the symbol or 0xOFFSET as given; "" when the reason is the file's
    std::string strDetail;  // what is wrong, in words, naming neither of the above
};

// "FILE: SYMBOL: DETAIL", leaving out the parts that are empty.
std::string FormatReason(const ResolveReason& why);

}  // namespace movra

#endif
