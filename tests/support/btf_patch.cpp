/*
 * Parses an object's BTF with libbpf, lets the caller's function extend it in memory, and has
 * llvm-objcopy put the result into a copy of the object.
 */
#include "btf_patch.h"

#include "file_io.h"

#include <bpf/btf.h>

#include <cerrno>
#include <cstring>
#include <sys/wait.h>

namespace movra_test {

std::string AppendBtfTypes(const std::string& strObject, const std::string& strOut,
                           const std::function<void(btf*)>& pfnAdd)
{
    btf* pBtf = btf__parse_elf(strObject.c_str(), nullptr);
    if (pBtf == nullptr) {
        return "no BTF in " + strObject + ": " + std::strerror(errno);
    }
    pfnAdd(pBtf);
    uint32_t uSize = 0;
    const void* pRaw = btf__raw_data(pBtf, &uSize);
    // The raw bytes belong to pBtf, so they are copied before it is freed; a null result becomes
    // an empty string, caught below.
    const std::string strRaw =
        pRaw != nullptr ? std::string(static_cast<const char*>(pRaw), uSize) : "";
    btf__free(pBtf);
    if (strRaw.empty()) {
        return "cannot write the BTF";
    }
    const std::string strSection = WriteFile(strOut + ".btf", strRaw);
    const std::string strCommand = "llvm-objcopy --update-section .BTF='" + strSection + "' '" +
                                   strObject + "' '" + strOut + "' 2>&1";
    const std::string strSaid = ShellOutput(strCommand);
    // Judged by the output file: if it reads back empty, the error carries the command's output,
    // stderr included through 2>&1.
    return ReadFile(strOut).empty() ? "llvm-objcopy failed: " + strSaid : "";
}

}  // namespace movra_test
