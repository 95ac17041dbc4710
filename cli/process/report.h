// Error lines of the command: "movraebpf: MESSAGE" on stderr, after
// whatever the library has written to stdout.  Names from files in the
// message reach the terminal with their control bytes escaped.
#ifndef MOVRA_CLI_REPORT_H
#define MOVRA_CLI_REPORT_H

#include <string>

namespace movra_cli {

void ReportError(const std::string& strMessage);
// A message of several lines (a refused program's verifier log): the first
// as ReportError's, the others after it as they are, escaped alike.
void ReportErrorLines(const std::string& strMessage);
void ReportWarning(const std::string& strMessage);

}  // namespace movra_cli

#endif
