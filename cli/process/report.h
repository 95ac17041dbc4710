// Error and warning lines of the command, on stderr, after whatever the
// library has written to stdout.  In text (and csv) "movraebpf: MESSAGE",
// or "movraebpf CMD: MESSAGE" for a named command, with the control bytes
// of names from files escaped.  Once a command knows it writes json, each
// is one document a line, {"error":"..."} or {"warning":"..."}, so that a
// reader of stderr parses every line it gets.  Usage errors come before the
// format is known and stay text.
#ifndef MOVRA_CLI_REPORT_H
#define MOVRA_CLI_REPORT_H

#include <string>

namespace movra_cli {

// Set once the options are read; text until then.
void ReportAsJson(bool bJson);
bool ReportingJson();

void ReportError(const std::string& strMessage, const char* szCommand = "");
// A message of several lines (a refused program's verifier log): the first
// as ReportError's, the others after it as they are, escaped alike.  In
// json, one document holding them all.
void ReportErrorLines(const std::string& strMessage);
void ReportWarning(const std::string& strMessage, const char* szCommand = "");
// What the run says of itself that is neither (it is running, the process
// it watched is gone): "movraebpf: MESSAGE" in every format.
void ReportNotice(const std::string& strMessage);
// A command line that does not parse: the reason and where the help is, in
// text; an error document in json, once the format is read.  Returns the
// exit status of a usage error, 2.
int ReportUsage(const char* szCommand, const std::string& strWhy);
// One of the library's lines bound for stderr (libbpf's among them): as it
// is in text, a warning document in json.
void ReportLibraryLine(const std::string& strLine);
// A line as it is, escaped, in every format: the library's progress lines,
// which are neither errors nor warnings.
void ReportLine(const std::string& strLine);

}  // namespace movra_cli

#endif
