// How the sinks decode records: through the BTF type named with --record,
// as the bundled demo's friendly lines, or not at all (a hex dump).
#ifndef MOVRA_CLI_RECORD_DECODING_H
#define MOVRA_CLI_RECORD_DECODING_H

#include "demo/demo_view.h"
#include "object/record_plan.h"
#include "output/probe_names.h"

#include <memory>
#include <string>

struct bpf_object;

namespace movra_cli {

struct RecordDecoding {
    std::shared_ptr<const RecordPlan> pRecord;  // --record TYPE
    // Bound to pRecord's cookie member: records name their probe.  Null
    // when the type has none.
    std::shared_ptr<ProbeNames> pProbes;
    std::shared_ptr<const DemoView> pDemo;  // the demo object's records
    bool bTimestamps = false;
};

// What the command line asks of the decoding, and no more of it.
struct DecodingRequest {
    std::string strObject;
    // The object, opened already from the file's one reading; null: strObject
    // is read for it.
    const bpf_object* pObject = nullptr;
    std::string strRecordType;  // --record; empty: none
    bool bDemo = false;         // the object is the bundled demo
    bool bTimestamps = false;   // --timestamps
    bool bVerbose = false;      // note the members a --record type drops
    // Bound to the --record type's cookie member when it has one.
    std::shared_ptr<ProbeNames> pProbes;
};

// Reads the object's BTF when a type is asked for or the object is the
// demo.  False, with strError naming the types the object has, when
// --record names none of them.
bool MakeRecordDecoding(const DecodingRequest& request, RecordDecoding& out, std::string& strError);

}  // namespace movra_cli

#endif
