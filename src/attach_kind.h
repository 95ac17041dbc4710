#ifndef MOVRAEBPF_ATTACH_KIND_H
#define MOVRAEBPF_ATTACH_KIND_H

// What one kind of switching adds to the path that CMovraEbpf::Switch()
// shares: its key, its libbpf attach call and its own output lines.  The
// guard, the registry lookup, finding the program, setting its type,
// registering and detaching stay in that one path.

#include <string>

struct bpf_link;
struct bpf_program;

class CAttachKind {
public:
    virtual std::string Key() const = 0;
    // Null when nothing got attached.
    virtual bpf_link* Attach(bpf_program* pProg) const = 0;

    // The kind's own lines: once the guard has passed, when the object lacks
    // the program, and when the attach call gives no link.
    virtual void OnRequest(const std::string& /*strKey*/) const {}
    virtual void OnNoProgram(const std::string& /*strProgName*/) const {}
    virtual void OnAttachFailed(const std::string& /*strProgName*/) const {}

    // Keys that an off request takes down when its own key is not
    // registered; empty for none.
    virtual std::string WideOffPrefix() const { return std::string(); }

protected:
    ~CAttachKind() = default;
};

#endif
