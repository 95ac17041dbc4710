// Formatting: records per second that each output format appends to the
// reusable buffer, against a memcpy of the same bytes (the limit).  No
// kernel and no write: the buffer is emptied whenever it holds 64 KiB, as
// the command empties it into write(2).
#include "cli_bench.h"
#include "encoding/encoder.h"
#include "encoding/out_buffer.h"
#include "object/record_plan.h"
#include "output/sink.h"

#include <bpf/btf.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace movra_cli_bench {
namespace {

using movra_cli::OutBuffer;
using Clock = std::chrono::steady_clock;

constexpr size_t kFlushAt = 1 << 16;

// The two record types the typed format decodes:
//   struct small { u32 tgid; u32 cpu; u64 arg; u64 ts; }             24 bytes
//   struct large { u32 tgid; u32 cpu; u64 arg; char comm[16]; char file[224]; }  256 bytes
struct Types {
    btf* pBtf = nullptr;
    int nSmall = 0;
    int nLarge = 0;
};

Types BuildTypes()
{
    Types t;
    t.pBtf = btf__new_empty();
    if (t.pBtf == nullptr) {
        return t;
    }
    const int nU32 = btf__add_int(t.pBtf, "unsigned int", 4, 0);
    const int nU64 = btf__add_int(t.pBtf, "long long unsigned int", 8, 0);
    const int nChar = btf__add_int(t.pBtf, "char", 1, BTF_INT_CHAR);
    const int nU32Index = nU32;
    const int nComm = btf__add_array(t.pBtf, nU32Index, nChar, 16);
    const int nFile = btf__add_array(t.pBtf, nU32Index, nChar, 224);
    t.nSmall = btf__add_struct(t.pBtf, "small", 24);
    btf__add_field(t.pBtf, "tgid", nU32, 0, 0);
    btf__add_field(t.pBtf, "cpu", nU32, 32, 0);
    btf__add_field(t.pBtf, "arg", nU64, 64, 0);
    btf__add_field(t.pBtf, "ts", nU64, 128, 0);
    t.nLarge = btf__add_struct(t.pBtf, "large", 256);
    btf__add_field(t.pBtf, "tgid", nU32, 0, 0);
    btf__add_field(t.pBtf, "cpu", nU32, 32, 0);
    btf__add_field(t.pBtf, "arg", nU64, 64, 0);
    btf__add_field(t.pBtf, "comm", nComm, 128, 0);
    btf__add_field(t.pBtf, "file", nFile, 256, 0);
    return t;
}

// A record as the fixtures write them: small integers, a short name, a path.
std::vector<uint8_t> Record(size_t nSize)
{
    std::vector<uint8_t> rec(nSize, 0);
    const uint32_t uTgid = 4242, uCpu = 3;
    const uint64_t ullArg = 0x6d0012345ull, ullTs = 1735000000123456789ull;
    std::memcpy(rec.data(), &uTgid, 4);
    std::memcpy(rec.data() + 4, &uCpu, 4);
    std::memcpy(rec.data() + 8, &ullArg, 8);
    if (nSize == 24) {
        std::memcpy(rec.data() + 16, &ullTs, 8);
    } else {
        std::strcpy(reinterpret_cast<char*>(rec.data()) + 16, "bash");
        std::strcpy(reinterpret_cast<char*>(rec.data()) + 32,
                    "/usr/lib/x86_64-linux-gnu/libc.so.6");
    }
    return rec;
}

// Records per second of one formatter over nRecords, best of three.
double Rate(const std::function<void(OutBuffer&)>& format, long nRecords)
{
    OutBuffer buf(2 * kFlushAt);
    double dBest = 0;
    for (int nTry = 0; nTry < 3; ++nTry) {
        const auto t0 = Clock::now();
        for (long i = 0; i < nRecords; ++i) {
            format(buf);
            if (buf.Size() >= kFlushAt) {
                buf.Clear();
            }
        }
        const double dSec = std::chrono::duration<double>(Clock::now() - t0).count();
        dBest = std::max(dBest, static_cast<double>(nRecords) / dSec);
    }
    return dBest;
}

}  // namespace

void FormatFigure()
{
    const Types types = BuildTypes();
    std::fprintf(g_pOut,
                 "Formatting into the reusable buffer, records/s (best of 3 x %ld records), "
                 "against memcpy of the record\n",
                 g_opt.nFormatRecords);
    std::fprintf(g_pOut, "%-12s %6s %14s %14s %10s %12s\n", "format", "bytes", "records/s",
                 "memcpy rec/s", "vs memcpy", "ns/record");
    std::unique_ptr<movra_cli::RecordSink> pText =
        movra_cli::MakeTextSink({});  // a hex dump: nothing decoded
    std::unique_ptr<movra_cli::RecordSink> pJson = movra_cli::MakeJsonSink({});
    for (size_t nSize : {size_t{24}, size_t{256}}) {
        const std::vector<uint8_t> rec = Record(nSize);
        movra_cli::RecordView view;
        view.nCpu = 3;
        view.pData = rec.data();
        view.uSize = static_cast<uint32_t>(rec.size());
        const double dCopy = Rate(
            [&](OutBuffer& buf) {
                buf.Append(std::string_view(reinterpret_cast<const char*>(rec.data()), rec.size()));
            },
            g_opt.nFormatRecords);
        auto print = [&](const char* pszName, double dRate) {
            std::fprintf(g_pOut, "%-12s %6zu %12.2f M %12.2f M %10.3f %12.1f\n", pszName, nSize,
                         dRate * 1e-6, dCopy * 1e-6, dRate / dCopy, 1e9 / dRate);
        };
        print("text",
              Rate([&](OutBuffer& buf) { pText->Record(view, buf); }, g_opt.nFormatRecords));
        print("json",
              Rate([&](OutBuffer& buf) { pJson->Record(view, buf); }, g_opt.nFormatRecords));
        movra_cli::RecordPlan plan;
        movra_cli::PlanError why;
        if (types.pBtf != nullptr &&
            plan.Compile(types.pBtf,
                         static_cast<uint32_t>(nSize == 24 ? types.nSmall : types.nLarge), why)) {
            print("typed json", Rate(
                                    [&](OutBuffer& buf) {
                                        movra_cli::JsonEncoder enc(buf);
                                        plan.Walk(rec.data(), rec.size(), enc);
                                    },
                                    g_opt.nFormatRecords));
        } else {
            std::fprintf(g_pOut, "%-12s %6zu left out: %s\n", "typed json", nSize,
                         movra_cli::FormatPlanError(why).c_str());
        }
    }
    std::fputc('\n', g_pOut);
    btf__free(types.pBtf);
}

}  // namespace movra_cli_bench
