/*
 * Chooses how records will be decoded and fills a RecordDecoding with the result. The object's BTF
 * is taken from a handle the caller already holds or from one opened here, the wanted type is
 * looked up in it, and a plan is compiled from that type. A requested record type takes precedence
 * over the demo view, and its failures are errors. The demo path never fails: without a usable
 * plan the view just stays unset.
 */
#include "output/record_decoding.h"

#include "listed.h"
#include "object_file.h"

#include <bpf/btf.h>
#include <bpf/libbpf.h>

#include <memory>

#include <cstdio>

namespace movra_cli {
namespace {

struct ObjectClose {
    void operator()(bpf_object* p) const { bpf_object__close(p); }
};

// Gives the type names for an error message, or "none" when the BTF lists no types.
std::string TypeList(const btf* pBtf)
{
    std::string str;
    for (const RecordType& type : ListRecordTypes(pBtf)) {
        movra::AppendListed(str, type.strName);
    }
    return str.empty() ? "none" : str;
}

}  // namespace

bool MakeRecordDecoding(const DecodingRequest& request, RecordDecoding& out, std::string& strError)
{
    out = RecordDecoding();
    out.bTimestamps = request.bTimestamps;
    const bool bRecord = !request.strRecordType.empty();
    if (!bRecord && !request.bDemo) {
        return true;
    }
    // The plan copies what it needs; the BTF goes with the object once it is
    // compiled.  Read through the object check, as anything opened by path
    // may have been swapped since the last look.
    std::string strWhy;
    // Owns only an object opened here; one passed in the request stays the caller's to close. pBtf
    // belongs to the object, so it must not be used after pOwn goes.
    std::unique_ptr<bpf_object, ObjectClose> pOwn(
        request.pObject == nullptr ? movra::OpenCheckedBpfObject(request.strObject, strWhy)
                                   : nullptr);
    const bpf_object* pObj = request.pObject != nullptr ? request.pObject : pOwn.get();
    const btf* pBtf = pObj != nullptr ? bpf_object__btf(pObj) : nullptr;
    if (bRecord) {
        if (pBtf == nullptr) {
            strError = "--record: " + request.strObject + " has no BTF to decode records through";
            return false;
        }
        RecordType type;
        if (!FindRecordType(pBtf, request.strRecordType, type)) {
            strError = "--record: no struct or union '" + request.strRecordType + "' in " +
                       request.strObject + "; its types: " + TypeList(pBtf);
            return false;
        }
        auto pPlan = std::make_shared<RecordPlan>();
        PlanError why;
        if (!pPlan->Compile(pBtf, type.uId, why)) {
            strError = "--record: " + FormatPlanError(why);
            return false;
        }
        if (request.bVerbose) {
            for (const DroppedMember& member : pPlan->Dropped()) {
                std::fprintf(stderr, "movraebpf: note: %s\n",
                             Printable(FormatDroppedMember(pPlan->TypeName(), member)).c_str());
            }
        }
        // Binding shares the plan, so it has to come before the move into out.pRecord below, which
        // empties pPlan. A type without a 64-bit unsigned cookie leaves out.pProbes null and is no
        // error.
        if (request.pProbes != nullptr && request.pProbes->Bind(pPlan)) {
            out.pProbes = request.pProbes;
        }
        out.pRecord = std::move(pPlan);
        return true;
    }
    RecordType type;
    auto pPlan = std::make_shared<RecordPlan>();
    PlanError ignored;
    // FindRecordType fills type before Compile reads its id, so the order of these conditions
    // matters.
    if (pBtf != nullptr && FindRecordType(pBtf, kDemoRecordType, type) &&
        pPlan->Compile(pBtf, type.uId, ignored)) {
        out.pDemo = DemoView::Make(std::move(pPlan));  // else: dumped like any record
    }
    return true;
}

}  // namespace movra_cli
