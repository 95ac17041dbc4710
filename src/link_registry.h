#ifndef MOVRAEBPF_LINK_REGISTRY_H
#define MOVRAEBPF_LINK_REGISTRY_H

// Attachment keys, the registry's entries and the wide off walk.  Kept free
// of libbpf so that the registry can be exercised without kernel links.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

std::string UprobeKey(const std::string& strProgName, const std::string& strTargetPath);
std::string UprobeKeyV2(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset);

// Which operation made an entry.  A request finds entries of its own kind
// only.
enum class LinkKind { kByName, kUprobe, kUprobeV2 };

// What an entry is, part by part.  Entries are told apart on these parts,
// never on the printed key: a name or a path may itself hold the "|" that
// joins the key, so that two different entries would print the same key.
struct LinkId {
    LinkKind kind;
    std::string strProg;
    std::string strPath;       // uprobes only
    std::string strOffsetHex;  // the second uprobe form only

    static LinkId ByName(const std::string& strProgName);
    static LinkId Uprobe(const std::string& strProgName, const std::string& strTargetPath);
    static LinkId UprobeV2(const std::string& strProgName, const std::string& strTargetPath,
                           uint64_t ulFuncOffset);

    // The key as the output lines show it.
    std::string Key() const;
};

// Entries of one kind, program and target sit together, their offsets in
// the byte order of their keys (which share everything up to the digits).
inline bool operator<(const LinkId& a, const LinkId& b)
{
    return std::tie(a.kind, a.strProg, a.strPath, a.strOffsetHex) <
           std::tie(b.kind, b.strProg, b.strPath, b.strOffsetHex);
}

template <class Link>
using LinkRegistry = std::map<LinkId, Link>;

// Calls onErase(id, link) for every second-form uprobe of exactly this
// program and target, in key order, erasing each right after.  They are
// contiguous, so this costs O(k + log n), not a full scan.
template <class Map, class Fn>
std::size_t EraseAllOffsets(Map& map, const std::string& strProgName,
                            const std::string& strTargetPath, Fn&& onErase)
{
    std::size_t n = 0;
    auto it = map.lower_bound(LinkId{LinkKind::kUprobeV2, strProgName, strTargetPath, ""});
    while (it != map.end() && it->first.kind == LinkKind::kUprobeV2 &&
           it->first.strProg == strProgName && it->first.strPath == strTargetPath) {
        onErase(it->first, it->second);
        it = map.erase(it);
        ++n;
    }
    return n;
}

#endif
