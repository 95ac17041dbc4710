#ifndef MOVRAEBPF_LINK_REGISTRY_H
#define MOVRAEBPF_LINK_REGISTRY_H

// Attachment keys, the registry's entries and the wide off walk.  Kept free
// of libbpf so that the registry can be exercised without kernel links.

#include <cstdint>
#include <map>
#include <string>

#include "core/uprobe_key.h"

using movra::core::UprobeKey;
using movra::core::UprobeKeyV2;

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

// Byte order of the printed keys, as the registry's walks (StopWork, the
// wide off) go.  Entries whose keys print the same are told apart by kind,
// then part by part.  Compares the parts in place, building no key.
bool operator<(const LinkId& a, const LinkId& b);

template <class Link>
using LinkRegistry = std::map<LinkId, Link>;

// The keys that begin with "PROG|PATH|0x": every second-form uprobe of this
// program and target, and any entry whose name or path holds a "|" that
// makes it print alike.  As ids that bound them from below and above.
LinkId AllOffsetsFirst(const std::string& strProgName, const std::string& strTargetPath);
LinkId AllOffsetsEnd(const std::string& strProgName, const std::string& strTargetPath);

// Calls onErase(id, link) for every second-form uprobe of exactly this
// program and target, in key order, erasing each right after.  Only the
// entries whose keys share the prefix are looked at, not the whole registry.
template <class Map, class Fn>
std::size_t EraseAllOffsets(Map& map, const std::string& strProgName,
                            const std::string& strTargetPath, Fn&& onErase)
{
    std::size_t n = 0;
    const LinkId end = AllOffsetsEnd(strProgName, strTargetPath);
    auto it = map.lower_bound(AllOffsetsFirst(strProgName, strTargetPath));
    while (it != map.end() && it->first < end) {
        if (it->first.kind != LinkKind::kUprobeV2 || it->first.strProg != strProgName ||
            it->first.strPath != strTargetPath) {
            ++it;
            continue;
        }
        onErase(it->first, it->second);
        it = map.erase(it);
        ++n;
    }
    return n;
}

#endif
