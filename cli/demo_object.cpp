/*
 * Locates the demo object file: a non-empty environment variable decides alone, otherwise two
 * places relative to ExeDir() are tried in order.
 */
#include "demo_object.h"

#include "files.h"

#include <cstdlib>

#ifndef MOVRA_DEMO_REL_DATADIR
// Has to be a string literal, because FindDemoObject joins it to its neighbours by literal
// concatenation.
#define MOVRA_DEMO_REL_DATADIR "../share/movraebpf"
#endif

namespace movra_cli {

const char kDemoFile[] = "demo.bpf.o";
const char kDemoProgram[] = "on_execve";

std::string FindDemoObject()
{
    const char* pszEnv = std::getenv("MOVRAEBPF_DEMO_OBJECT");
    if (pszEnv != nullptr && *pszEnv != '\0') {
        return IsFile(pszEnv) ? pszEnv : "";
    }
    const std::string strDir = ExeDir();
    for (const std::string& strCandidate :
         {strDir + "/" MOVRA_DEMO_REL_DATADIR "/" + kDemoFile, strDir + "/" + kDemoFile}) {
        if (IsFile(strCandidate)) {
            return strCandidate;
        }
    }
    return "";
}

}  // namespace movra_cli
