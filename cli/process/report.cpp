/*
 * Formats the command's messages for stderr, as text lines or as one JSON document each. A single
 * process-wide flag, set by ReportAsJson(), picks the form at each call, so messages sent before
 * it is set come out as text. Notices and ReportLine() ignore the flag.
 */
#include "process/report.h"

#include "encoding/encoder.h"
#include "encoding/out_buffer.h"

#include <cstdio>

namespace movra_cli {

namespace {

bool g_bJson = false;

void WriteDocument(const char* szKind, const std::string& strMessage)
{
    OutBuffer out;
    JsonEncoder json(out);
    json.BeginObject();
    json.Key(szKind, true);
    json.String(strMessage);
    json.EndObject();
    out.Append('\n');
    // The document and its newline are built in memory first, so they go out in one write.
    std::fwrite(out.Data(), 1, out.Size(), stderr);
}

void WriteLine(const char* szCommand, const char* szKind, const std::string& strMessage)
{
    std::fprintf(stderr, "movraebpf%s%s: %s%s\n", *szCommand != '\0' ? " " : "", szCommand, szKind,
                 Printable(strMessage).c_str());
}

}  // namespace

void ReportAsJson(bool bJson)
{
    g_bJson = bJson;
}

bool ReportingJson()
{
    return g_bJson;
}

void ReportError(const std::string& strMessage, const char* szCommand)
{
    // Pushes out buffered stdout first, so earlier output appears before the error when both share
    // a terminal.
    std::fflush(stdout);
    if (g_bJson) {
        WriteDocument("error", strMessage);
        return;
    }
    WriteLine(szCommand, "", strMessage);
}

void ReportErrorLines(const std::string& strMessage)
{
    if (g_bJson) {
        ReportError(strMessage);
        return;
    }
    size_t nEnd = strMessage.find('\n');
    ReportError(strMessage.substr(0, nEnd));
    // "a\nb" prints "movraebpf: a", then "b" without a prefix. Splitting comes before Printable(),
    // so the newlines still act as separators.
    while (nEnd != std::string::npos) {
        const size_t nStart = nEnd + 1;
        nEnd = strMessage.find('\n', nStart);
        std::fprintf(stderr, "%s\n", Printable(strMessage.substr(nStart, nEnd - nStart)).c_str());
    }
}

void ReportWarning(const std::string& strMessage, const char* szCommand)
{
    if (g_bJson) {
        WriteDocument("warning", strMessage);
        return;
    }
    WriteLine(szCommand, "warning: ", strMessage);
}

void ReportNotice(const std::string& strMessage)
{
    std::fflush(stdout);
    WriteLine("", "", strMessage);
}

int ReportUsage(const char* szCommand, const std::string& strWhy)
{
    if (g_bJson) {
        // The JSON document carries only the reason; the command name and the help hint appear in
        // text alone.
        ReportError(strWhy, szCommand);
    } else {
        WriteLine(szCommand, "", strWhy);
        std::fprintf(stderr, "Try 'movraebpf %s --help'.\n", szCommand);
    }
    return 2;
}

void ReportLibraryLine(const std::string& strLine)
{
    if (g_bJson) {
        WriteDocument("warning", strLine);
        return;
    }
    ReportLine(strLine);
}

void ReportLine(const std::string& strLine)
{
    const std::string strOut = Printable(strLine) + "\n";
    std::fwrite(strOut.data(), 1, strOut.size(), stderr);
}

}  // namespace movra_cli
