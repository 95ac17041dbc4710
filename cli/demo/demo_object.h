// The bundled demo object: where it is and what runs without options.
#ifndef MOVRA_CLI_DEMO_OBJECT_H
#define MOVRA_CLI_DEMO_OBJECT_H

#include <string>

namespace movra_cli {

extern const char kDemoFile[];
extern const char kDemoProgram[];

// $MOVRAEBPF_DEMO_OBJECT, else the installed demo directory found from the
// executable, else the build tree.  Empty when none exists.
std::string FindDemoObject();

}  // namespace movra_cli

#endif
