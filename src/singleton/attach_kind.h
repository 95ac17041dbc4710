#ifndef MOVRAEBPF_ATTACH_KIND_H
#define MOVRAEBPF_ATTACH_KIND_H

// What one kind of switching adds to the path that CMovraEbpf::Switch()
// shares: its entry's identity, its libbpf attach call and its own output
// lines.  The
// guard, the registry lookup, finding the program, setting its type,
// registering and detaching stay in that one path.

#include "singleton/link_registry.h"

#include <string>

struct bpf_link;
struct bpf_program;

class CAttachKind {
public:
    virtual LinkId Id() const = 0;
    // Null when nothing got attached.
    virtual bpf_link* Attach(bpf_program* pProg) const = 0;

    // The kind's own lines: once the guard has passed, when the object lacks
    // the program, and when the attach call gives no link.
    virtual void OnRequest(const std::string& /*strKey*/) const {}
    virtual void OnNoProgram(const std::string& /*strProgName*/) const {}
    virtual void OnAttachFailed(const std::string& /*strProgName*/) const {}

    // Whether an off request whose own entry is not registered takes down
    // every offset of its program and target.
    virtual bool WidensOff() const { return false; }

protected:
    ~CAttachKind() = default;
};

#endif
