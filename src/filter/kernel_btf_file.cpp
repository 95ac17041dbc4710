/*
 * Looks up structs and member offsets in a BTF file with small reads. Open() must succeed first:
 * it checks the header, notes where the sections lie and walks the type section once, leaving an
 * offset per type id and a short list of named structs. Names are then turned into string-section
 * offsets by FindString(), and the lookups compare those offsets, not text. MemberOffset() follows
 * type ids from the struct and reads each record from the file again through TypeRecord(). The
 * descriptor stays open until the destructor closes it.
 */
#include "kernel_btf_file.h"

#include <bpf/btf.h>
#include <linux/btf.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <unistd.h>

namespace movra::filter {
namespace {

// Also the step between string chunks in FindString(); Open() grows its buffer past this for a
// longer record.
constexpr size_t kChunk = 64 * 1024;

// The bytes that follow a type's record, by kind; -1 for a kind not known
// here, after which no later type can be found.
long TrailingBytes(const btf_type* t)
{
    const long lVlen = btf_vlen(t);
    switch (btf_kind(t)) {
    case BTF_KIND_INT:
    case BTF_KIND_VAR:
    case BTF_KIND_DECL_TAG:
        return 4;
    case BTF_KIND_PTR:
    case BTF_KIND_FWD:
    case BTF_KIND_TYPEDEF:
    case BTF_KIND_VOLATILE:
    case BTF_KIND_CONST:
    case BTF_KIND_RESTRICT:
    case BTF_KIND_FUNC:
    case BTF_KIND_FLOAT:
    case BTF_KIND_TYPE_TAG:
        return 0;
    case BTF_KIND_ARRAY:
        return sizeof(struct btf_array);
    case BTF_KIND_STRUCT:
    case BTF_KIND_UNION:
        return lVlen * static_cast<long>(sizeof(struct btf_member));
    case BTF_KIND_ENUM:
        return lVlen * static_cast<long>(sizeof(struct btf_enum));
    case BTF_KIND_FUNC_PROTO:
        return lVlen * static_cast<long>(sizeof(struct btf_param));
    case BTF_KIND_DATASEC:
        return lVlen * static_cast<long>(sizeof(struct btf_var_secinfo));
    case BTF_KIND_ENUM64:
        return lVlen * static_cast<long>(sizeof(struct btf_enum64));
    default:
        return -1;
    }
}

}  // namespace

KernelBtfFile::~KernelBtfFile()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool KernelBtfFile::ReadAt(uint64_t ullOffset, void* pBuf, size_t nSize) const
{
    // pread() may return less than asked, hence the loop. End of file counts as failure, so true
    // means that all nSize bytes were filled.
    size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = pread(m_fd, static_cast<char*>(pBuf) + nDone, nSize - nDone,
                                static_cast<off_t>(ullOffset + nDone));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

bool KernelBtfFile::Open(const char* pszPath, std::string& strWhy)
{
    m_fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        strWhy = std::string("the kernel's BTF cannot be read (") + pszPath + ": " +
                 std::strerror(errno) + ")";
        return false;
    }
    btf_header hdr{};
    if (!ReadAt(0, &hdr, sizeof hdr) || hdr.magic != BTF_MAGIC || hdr.hdr_len < sizeof hdr) {
        strWhy = std::string("the kernel's BTF in ") + pszPath + " is not BTF this host reads";
        return false;
    }
    // The header's section offsets count from its own end: with hdr_len 24 and type_off 0 the
    // types start at byte 24.
    m_ullTypes = hdr.hdr_len + static_cast<uint64_t>(hdr.type_off);
    m_ullStrings = hdr.hdr_len + static_cast<uint64_t>(hdr.str_off);
    m_uStringsLen = hdr.str_len;
    // Each record's length depends on its kind, so the types are walked once
    // in chunks; a record may straddle two.
    std::vector<char> buf(kChunk);
    size_t nHave = 0;
    size_t nAt = 0;
    uint64_t ullRead = 0;  // bytes of the section taken into buf so far
    uint32_t uPos = 0;     // offset in the section of buf[nAt]
    while (uPos < hdr.type_len) {
        // The need is found in two steps: first the 12-byte head, then, once that is in buf, the
        // head with its trailing bytes. A struct of 3 members needs 12, then 12 + 3 * 12 = 48.
        const size_t nLeft = nHave - nAt;
        size_t nNeed = sizeof(btf_type);
        if (nLeft >= nNeed) {
            const long lTrailing =
                TrailingBytes(reinterpret_cast<const btf_type*>(buf.data() + nAt));
            // An unknown kind (-1) counts as no trailing bytes here, so that the loop reaches the
            // check further down instead of asking for a huge size.
            nNeed += static_cast<size_t>(std::max(0L, lTrailing));
        }
        if (nLeft < nNeed) {
            // The unread tail moves to the front, so that a record cut by the chunk's end becomes
            // contiguous once more is read behind it.
            std::memmove(buf.data(), buf.data() + nAt, nLeft);
            nHave = nLeft;
            nAt = 0;
            if (buf.size() < nNeed) {
                buf.resize(nNeed);  // a long enum or struct
            }
            const size_t nMore = std::min<uint64_t>(buf.size() - nHave, hdr.type_len - ullRead);
            // Nothing left to read while a record still lacks bytes means that the section is cut
            // short.
            if (nMore == 0 || !ReadAt(m_ullTypes + ullRead, buf.data() + nHave, nMore)) {
                strWhy = "the kernel's BTF ends inside a type";
                return false;
            }
            nHave += nMore;
            ullRead += nMore;
            continue;
        }
        const btf_type* t = reinterpret_cast<const btf_type*>(buf.data() + nAt);
        const long lTrailing = TrailingBytes(t);
        if (lTrailing < 0) {
            strWhy = "the kernel's BTF holds a kind of type (" + std::to_string(btf_kind(t)) +
                     ") this host does not know";
            return false;
        }
        // The file stores no ids: they follow the order of the records from 1, with 0 for void.
        // The first record sits at m_typeAt[0] and gets id 1, the size after this push.
        m_typeAt.push_back(uPos);
        if (btf_kind(t) == BTF_KIND_STRUCT && btf_vlen(t) > 0 && t->name_off != 0) {
            m_structs.emplace_back(t->name_off, static_cast<uint32_t>(m_typeAt.size()));
        }
        const size_t nRecord = sizeof(btf_type) + static_cast<size_t>(lTrailing);
        nAt += nRecord;
        uPos += static_cast<uint32_t>(nRecord);
    }
    return true;
}

uint32_t KernelBtfFile::FindString(const char* pszName)
{
    const size_t nName = std::strlen(pszName) + 1;  // with its NUL
    // Each chunk reads a name's length past its end, so that a string
    // starting in it is seen whole.
    std::vector<char> buf(kChunk + nName);
    char cBefore = '\0';  // the byte before the chunk
    for (uint64_t ullAt = 0; ullAt < m_uStringsLen; ullAt += kChunk) {
        const size_t nRead = std::min<uint64_t>(buf.size(), m_uStringsLen - ullAt);
        if (!ReadAt(m_ullStrings + ullAt, buf.data(), nRead)) {
            return 0;
        }
        // A match must follow a NUL and include its own: "live" is found neither inside "alive"
        // nor at the start of "lives".
        for (size_t i = 0; i < kChunk && i + nName <= nRead; ++i) {
            if ((i == 0 ? cBefore : buf[i - 1]) == '\0' &&
                std::memcmp(buf.data() + i, pszName, nName) == 0) {
                return static_cast<uint32_t>(ullAt + i);
            }
        }
        if (nRead >= kChunk) {
            cBefore = buf[kChunk - 1];
        }
    }
    // Offset 0 holds the empty string in a BTF string section, so it is free to mean not found.
    return 0;
}

std::vector<char> KernelBtfFile::TypeRecord(uint32_t uId) const
{
    std::vector<char> rec;
    if (uId == 0 || uId > m_typeAt.size()) {
        return rec;
    }
    btf_type t{};
    const uint64_t ullAt = m_ullTypes + m_typeAt[uId - 1];
    if (!ReadAt(ullAt, &t, sizeof t)) {
        return rec;
    }
    // The head tells the record's full size; the whole is then read again from its start.
    rec.resize(sizeof t + static_cast<size_t>(std::max(0L, TrailingBytes(&t))));
    if (!ReadAt(ullAt, rec.data(), rec.size())) {
        rec.clear();
    }
    return rec;
}

uint32_t KernelBtfFile::FindStruct(const char* pszName)
{
    const uint32_t uName = FindString(pszName);
    for (const auto& [uNameOff, uId] : m_structs) {
        if (uName != 0 && uNameOff == uName) {
            return uId;
        }
    }
    return 0;
}

long KernelBtfFile::MemberOffset(uint32_t uStruct, const char* pszName)
{
    const uint32_t uName = FindString(pszName);
    return uName == 0 ? -1 : MemberIn(uStruct, uName, 0);
}

long KernelBtfFile::MemberIn(uint32_t uId, uint32_t uName, int nDepth) const
{
    std::vector<char> rec = TypeRecord(uId);
    // Steps over qualifiers and typedefs around the type, at most 16. With the depth limit below,
    // BTF that loops ends in -1 and not in endless recursion.
    for (int nHops = 0; !rec.empty() && nHops < 16; ++nHops) {
        const btf_type* t = reinterpret_cast<const btf_type*>(rec.data());
        if (!btf_is_mod(t) && !btf_is_typedef(t)) {
            break;
        }
        rec = TypeRecord(t->type);
    }
    if (rec.empty() || nDepth > 8) {
        return -1;
    }
    const btf_type* t = reinterpret_cast<const btf_type*>(rec.data());
    if (!btf_is_struct(t) && !btf_is_union(t)) {
        return -1;
    }
    const btf_member* pMember = btf_members(t);
    for (int i = 0; i < btf_vlen(t); ++i, ++pMember) {
        // Bits to bytes: a member at bit 192 is at byte 24.
        const long lHere =
            static_cast<long>(btf_member_bit_offset(t, static_cast<uint32_t>(i)) / 8);
        if (pMember->name_off == uName) {
            return lHere;
        }
        // Members of an anonymous struct or union count from its own start, so the offsets add up:
        // 8 inside one that lies at 16 gives 24. Another unnamed type gives -1 and the search goes
        // on.
        if (pMember->name_off == 0) {
            const long lInner = MemberIn(pMember->type, uName, nDepth + 1);
            if (lInner >= 0) {
                return lHere + lInner;
            }
        }
    }
    return -1;
}

}  // namespace movra::filter
