#include "singleton/link_registry.h"

#include <algorithm>
#include <string_view>
#include <tuple>

namespace {

// The printed key as the pieces it is made of.
struct KeyPieces {
    std::string_view piece[5];
    int n = 0;

    explicit KeyPieces(const LinkId& id)
    {
        piece[n++] = id.strProg;
        if (id.kind == LinkKind::kByName) {
            return;
        }
        piece[n++] = "|";
        piece[n++] = id.strPath;
        if (id.kind == LinkKind::kUprobe) {
            return;
        }
        piece[n++] = "|0x";
        piece[n++] = id.strOffsetHex;
    }
};

// <0, 0 or >0 as the two keys compare byte by byte, as std::string does.
int CompareKeys(const LinkId& a, const LinkId& b)
{
    const KeyPieces pa(a);
    const KeyPieces pb(b);
    int ia = 0, ib = 0;
    std::string_view va = pa.piece[0], vb = pb.piece[0];
    for (;;) {
        while (va.empty() && ++ia < pa.n) {
            va = pa.piece[ia];
        }
        while (vb.empty() && ++ib < pb.n) {
            vb = pb.piece[ib];
        }
        if (va.empty() || vb.empty()) {
            return va.empty() ? (vb.empty() ? 0 : -1) : 1;
        }
        const std::size_t nLen = std::min(va.size(), vb.size());
        if (const int nCmp = va.substr(0, nLen).compare(vb.substr(0, nLen)); nCmp != 0) {
            return nCmp;
        }
        va.remove_prefix(nLen);
        vb.remove_prefix(nLen);
    }
}

}  // namespace

bool operator<(const LinkId& a, const LinkId& b)
{
    if (const int nCmp = CompareKeys(a, b); nCmp != 0) {
        return nCmp < 0;
    }
    return std::tie(a.kind, a.strProg, a.strPath, a.strOffsetHex) <
           std::tie(b.kind, b.strProg, b.strPath, b.strOffsetHex);
}

LinkId AllOffsetsFirst(const std::string& strProgName, const std::string& strTargetPath)
{
    // The bare prefix sorts first among the keys that begin with it.
    return LinkId::ByName(UprobeKey(strProgName, strTargetPath) + "|0x");
}

LinkId AllOffsetsEnd(const std::string& strProgName, const std::string& strTargetPath)
{
    // The prefix with its last byte one up: past every key that begins with it.
    return LinkId::ByName(UprobeKey(strProgName, strTargetPath) + "|0y");
}

LinkId LinkId::ByName(const std::string& strProgName)
{
    return LinkId{LinkKind::kByName, strProgName, std::string(), std::string()};
}

LinkId LinkId::Uprobe(const std::string& strProgName, const std::string& strTargetPath)
{
    return LinkId{LinkKind::kUprobe, strProgName, strTargetPath, std::string()};
}

LinkId LinkId::UprobeV2(const std::string& strProgName, const std::string& strTargetPath,
                        uint64_t ulFuncOffset)
{
    return LinkId{LinkKind::kUprobeV2, strProgName, strTargetPath,
                  movra::core::OffsetHex(ulFuncOffset)};
}

std::string LinkId::Key() const
{
    switch (kind) {
    case LinkKind::kByName:
        return strProg;
    case LinkKind::kUprobe:
        return UprobeKey(strProg, strPath);
    case LinkKind::kUprobeV2:
        break;
    }
    std::string strKey = UprobeKey(strProg, strPath);
    strKey += "|0x";
    strKey += strOffsetHex;
    return strKey;
}
