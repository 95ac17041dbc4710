// The names and sizes the command line refers to, checked against the
// object before anything is loaded: the library reads exactly the map's key
// and value sizes from the buffers it is given, and cannot tell a missing
// program from one the kernel refused.
#ifndef MOVRA_CLI_OBJECT_CHECK_H
#define MOVRA_CLI_OBJECT_CHECK_H

#include "probes/probe_options.h"

#include <string>

namespace movra_cli {

bool CheckObject(const RunOptions& opts, std::string& strError);

}  // namespace movra_cli

#endif
