#ifndef MOVRA_TEST_OUTPUT_CAPTURE_H
#define MOVRA_TEST_OUTPUT_CAPTURE_H

#include <string>
#include <vector>

namespace movra_test {

// Redirects the process's stdout and stderr descriptors to files for its
// lifetime.  stdout is flushed on both ends, since the library never does.
// A test failure meanwhile is also written where stdout went before, so
// that its reason is not captured away; a capture that cannot work says
// why on the real stderr and aborts.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Stops capturing (once) and returns what was written.
    void Finish();
    const std::string& Out();
    const std::string& Err();
    // Err() without libbpf's own diagnostics (lines starting "libbpf: ",
    // and the verifier log block they frame).
    std::string ErrWithoutLibbpf();

private:
    bool m_bDone = false;
    bool m_bOutermost = false;
    int m_nSavedOut = -1;
    int m_nSavedErr = -1;
    int m_nOutFile = -1;
    int m_nErrFile = -1;
    std::string m_strOut;
    std::string m_strErr;
};

// Strips libbpf's diagnostics from captured stderr text.
std::string WithoutLibbpfLines(const std::string& strErr);

struct CommandResult {
    int nRc;
    std::string strOut;
    std::string strErr;
};

// A command's entry point called in this process with argv = {pszCommand,
// vecArgs...}, its output captured.
CommandResult RunInProcess(int (*pfnMain)(int, char**), const char* pszCommand,
                           std::vector<std::string> vecArgs);

}  // namespace movra_test

#endif
