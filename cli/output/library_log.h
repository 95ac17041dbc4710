// Where the library's lines (Options::on_log) go.  In text mode its
// progress lines join the records, in order with them, as they always
// stood on stdout; everything else it passes on, libbpf's messages among
// it, goes to stderr, as everything does in the machine-readable formats.
#ifndef MOVRA_CLI_LIBRARY_LOG_H
#define MOVRA_CLI_LIBRARY_LOG_H

#include <functional>
#include <string>

namespace movra_cli {

class OutputStream;

// One of the library's own lines: on enable, on disable, get uprobe name,
// on stop work.
bool IsProgressLine(const std::string& strLine);

// How the library placed uprobes: an offset the kernel refused and left
// out, or links one per probe where the kernel has no multi links.
bool IsPlacementNote(const std::string& strLine);

// pRecords: the stream that progress lines join; null sends every line to
// stderr.  Placement notes reach stderr only with bVerbose; everything
// else, libbpf's messages among it, always does.  The stream must outlive what is returned.
std::function<void(const std::string&)> LibraryLog(OutputStream* pRecords, bool bVerbose = true);

}  // namespace movra_cli

#endif
