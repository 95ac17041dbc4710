// The end of a command that prints on stdout: whether what it printed left.
#ifndef MOVRA_CLI_STDOUT_END_H
#define MOVRA_CLI_STDOUT_END_H

#include <string_view>

namespace movra_cli {

// Writes to stdout through stdio, keeping why a write failed: stdio writes
// out what passes its buffer at once, and a failure then leaves nothing for
// the flush at the end to tell.
void WriteStdout(std::string_view str);

// Flushes stdout.  When a write of it failed, now or earlier, says so on
// stderr ("movraebpf CMD: cannot write output: REASON") and returns 1;
// otherwise returns nStatus.  szCommand is "offset", "list", ... or "" for
// the bare command.
int EndStdout(const char* szCommand, int nStatus = 0);

}  // namespace movra_cli

#endif
