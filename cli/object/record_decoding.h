// How the sinks decode records: through the BTF type named with --record,
// as the bundled demo's friendly lines, or not at all (a hex dump).
#ifndef MOVRA_CLI_RECORD_DECODING_H
#define MOVRA_CLI_RECORD_DECODING_H

#include "demo/demo_view.h"
#include "probes/probe_options.h"
#include "object/record_plan.h"

#include <memory>
#include <string>

namespace movra_cli {

struct RecordDecoding {
    std::shared_ptr<const RecordPlan> pRecord;  // --record TYPE
    std::shared_ptr<const DemoView> pDemo;      // the demo object's records
    bool bTimestamps = false;
};

// Reads the object's BTF when a type is asked for or the object is the
// demo.  False, with strError naming the types the object has, when
// --record names none of them.
bool MakeRecordDecoding(const RunOptions& opts, bool bDecodeDemo, RecordDecoding& out,
                        std::string& strError);

}  // namespace movra_cli

#endif
