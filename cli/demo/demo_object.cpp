#include "demo/demo_object.h"

#include "file_access.h"
#include "process/files.h"

#include <cstdlib>

// The installed demo directory relative to the installed executable, from
// the build (BPF objects are architecture-bound: lib/<triplet>/movraebpf).
#ifndef MOVRA_DEMO_REL_DIR
#define MOVRA_DEMO_REL_DIR "../lib/movraebpf"
#endif

namespace movra_cli {

const char kDemoFile[] = "demo.bpf.o";
const char kDemoProgram[] = "on_execve";

std::string FindDemoObject()
{
    const char* pszEnv = std::getenv("MOVRAEBPF_DEMO_OBJECT");
    if (pszEnv != nullptr && *pszEnv != '\0') {
        return movra::IsRegularFile(pszEnv) ? pszEnv : "";
    }
    const std::string strDir = ExeDir();
    for (const std::string& strCandidate :
         {strDir + "/" MOVRA_DEMO_REL_DIR "/" + kDemoFile, strDir + "/" + kDemoFile}) {
        if (movra::IsRegularFile(strCandidate)) {
            // Said in the ready line: /usr/lib/..., not /usr/bin/../lib/...
            char* pszReal = realpath(strCandidate.c_str(), nullptr);
            const std::string strFound = pszReal != nullptr ? pszReal : strCandidate;
            std::free(pszReal);
            return strFound;
        }
    }
    return "";
}

}  // namespace movra_cli
