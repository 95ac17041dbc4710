// Where the library's lines (Options::on_log) go: stderr, in every format,
// so that stdout holds records and answers only.  Every line is escaped as
// the command's own messages are (Printable()).
#ifndef MOVRA_CLI_LIBRARY_LOG_H
#define MOVRA_CLI_LIBRARY_LOG_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace movra_cli {

// One of the library's own lines: on enable, on disable, get uprobe name,
// on stop work.
bool IsProgressLine(const std::string& strLine);

// How the library placed uprobes: an offset the kernel refused and left
// out, or links one per probe where the kernel has no multi links.
bool IsPlacementNote(const std::string& strLine);

// Placement notes reach stderr only with bVerbose; everything else,
// libbpf's messages among it, always does.
std::function<void(const std::string&)> LibraryLog(bool bVerbose = true);

// While the object loads, libbpf's lines wait here when bHold: a program
// the kernel refuses comes back as an error that ends with the verifier's
// last lines, so its whole log (the lines libbpf prints without its
// "libbpf: " prefix) is shown only with -v.
class HeldLines {
public:
    HeldLines(std::function<void(const std::string&)> pfnLog, bool bHold)
        : m_pfnLog(std::move(pfnLog)),
          m_bHold(bHold)
    {}
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    // For Options::on_log; valid as long as this lives.
    std::function<void(const std::string&)> Log();
    // Passes on what waited, and from then on every line as it comes: all
    // of it after a load, libbpf's own lines without the log after a
    // failure, whose error ends with the log's last lines.
    void Release(bool bLoaded);

private:
    std::function<void(const std::string&)> m_pfnLog;
    bool m_bHold;
    std::vector<std::string> m_vecHeld;
};

}  // namespace movra_cli

#endif
