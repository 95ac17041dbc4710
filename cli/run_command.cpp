/*
 * Carries the run command from its arguments to an exit status: 2 for a usage error, 1 for a
 * failure, 0 for help or a run that ended well. RunCommand first settles what can be checked
 * before a load: options, probe targets, capabilities, the object, the sink and the output. Then
 * it has the module load the object, handing it RecordOutput's callbacks for samples and losses.
 * RunLoaded switches the probes on, polls, stops the module and prints the summary from the counts
 * in the same RecordOutput.
 */
#include "run_command.h"

#include "capabilities.h"
#include "demo_object.h"
#include "files.h"
#include "movraebpf.h"
#include "object_check.h"
#include "output_format.h"
#include "output_stream.h"
#include "poll_loop.h"
#include "probe_arming.h"
#include "probe_options.h"
#include "record_output.h"
#include "report.h"
#include "signals.h"
#include "sink.h"
#include "status_line.h"
#include "symbol_resolver.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace movra_cli {
namespace {

// Turns each uprobe argument into a path and a file offset. It stops at the first that fails,
// leaving in out those resolved before it.
bool ResolveProbes(const RunOptions& opts, std::vector<ResolvedProbe>& out, std::string& strError)
{
    for (const UprobeArg& uprobe : opts.uprobes) {
        ResolvedProbe probe;
        probe.uprobe = uprobe;
        probe.strPath = FindTargetFile(uprobe.strFile);
        probe.ullOffset = uprobe.ullOffset;
        // Without a symbol the offset given is already the file offset, so only the file's
        // existence is checked.
        if (!uprobe.strSymbol.empty()) {
            movra::ResolvedSymbol sym;
            std::string strErr;
            if (!movra::ResolveSymbol(probe.strPath, uprobe.strSymbol, sym, strErr)) {
                strError = strErr;
                return false;
            }
            // A size of 0 means the symbol's length is not known, so nothing can be compared. For
            // a 64-byte symbol the last byte is +63, so +64 already warns; the probe is kept all
            // the same.
            if (sym.ullSize != 0 && uprobe.ullOffset >= sym.ullSize) {
                ReportWarning("+" + FormatHex(uprobe.ullOffset) + " is past the end of " +
                              uprobe.strSymbol + " (" + std::to_string(sym.ullSize) + " bytes)");
            }
            // A symbol at file offset 0x1200 with +0x10 gives 0x1210.
            probe.ullOffset = sym.ullOffset + uprobe.ullOffset;
        } else if (!IsFile(probe.strPath)) {
            strError = "no such file: " + probe.strPath;
            return false;
        }
        out.push_back(probe);
    }
    return true;
}

int Usage(const std::string& strError)
{
    std::fprintf(stderr, "movraebpf run: %s\n%s", strError.c_str(), RunUsage());
    return 2;
}

// Loaded and working: switch the probes on, poll, and take it all down.
int RunLoaded(IEbpfInterfaceBase* pModule, const RunOptions& opts,
              const std::vector<ResolvedProbe>& probes, RecordOutput& records, OutputStream& out,
              StatusLine& status)
{
    if (!ArmProbes(pModule, opts, probes)) {
        return 1;
    }
    const size_t nProbes = ProbeCount(opts, probes);
    std::fprintf(stderr, "movraebpf: running %s with %zu probe%s on; Ctrl-C stops\n",
                 opts.strObject.c_str(), nProbes, nProbes == 1 ? "" : "s");
    const PollResult result = PollUntilDone(pModule, opts.dDurationSec, records, out, status);
    // The summary takes the counts as they stand after the stop, while dElapsed was fixed when
    // polling ended.
    pModule->StopWork();
    std::fflush(stdout);
    std::fputs(FormatSummary(records.Records(), records.Lost(), result.dElapsed).c_str(), stderr);
    return result.nStatus;
}

}  // namespace

// A name with a slash, or one that is a file in the current directory, is taken as it is;
// otherwise the first directory that has it wins. A name found nowhere comes back unchanged, so
// the caller's error shows what was typed.
std::string FindTargetFile(const std::string& strFile)
{
    if (strFile.find('/') != std::string::npos || IsFile(strFile)) {
        return strFile;
    }
    std::vector<std::string> dirs;
    auto split = [&dirs](const char* psz) {
        // getenv() gives null for an unset variable, which must not reach the stream; it then adds
        // no directories.
        std::stringstream ss(psz != nullptr ? psz : "");
        std::string strDir;
        while (std::getline(ss, strDir, ':')) {
            // "/a::/b" gives /a and /b. An empty element traditionally means the current
            // directory, which was tried above.
            if (!strDir.empty()) {
                dirs.push_back(strDir);
            }
        }
    };
    // "libc.so.6" is looked for in the library directories, "bash" along PATH. LD_LIBRARY_PATH is
    // split first, so its directories win over the fixed ones.
    if (strFile.find(".so") != std::string::npos) {
        split(std::getenv("LD_LIBRARY_PATH"));
        split("/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu:/lib64:/usr/lib64:/lib:/usr/lib");
    } else {
        split(std::getenv("PATH"));
    }
    for (const std::string& strDir : dirs) {
        if (IsFile(strDir + "/" + strFile)) {
            return strDir + "/" + strFile;
        }
    }
    return strFile;
}

int RunCommand(int argc, char** argv)
{
    RunOptions opts;
    std::string strError;
    switch (ParseRunArgs(argc, argv, opts, strError)) {
    case ParseResult::kHelp:
        std::fputs(RunUsage(), stdout);
        return 0;
    case ParseResult::kUsage:
        return Usage(strError);
    case ParseResult::kOk:
        break;
    }

    // Looked for even when an object was named, because bDecodeDemo compares the two. Not finding
    // it is an error only when no object was named.
    const std::string strDemo = FindDemoObject();
    if (opts.strObject.empty()) {
        if (strDemo.empty()) {
            ReportError("cannot find the demo object " + std::string(kDemoFile) +
                        "; set MOVRAEBPF_DEMO_OBJECT to its path");
            return 1;
        }
        opts.strObject = strDemo;
        // The default program joins only if the user chose neither a program nor a uprobe.
        if (opts.progs.empty() && opts.uprobes.empty()) {
            opts.progs.push_back(kDemoProgram);
        }
    }
    // Naming the demo object by its path turns decoding on as well.
    const bool bDecodeDemo = !strDemo.empty() && SameFile(opts.strObject, strDemo);

    std::vector<ResolvedProbe> probes;
    if (!ResolveProbes(opts, probes, strError)) {
        ReportError(strError);
        return 1;
    }
    if (!IsFile(opts.strObject)) {
        ReportError("no such object file: " + opts.strObject);
        return 1;
    }
    if (!HasBpfCapabilities()) {
        ReportError(kNeedsCaps);
        return 1;
    }
    if (!CheckObject(opts, strError)) {
        ReportError(strError);
        return 1;
    }
    std::unique_ptr<RecordSink> pSink = MakeSink(opts, bDecodeDemo, strError);
    if (pSink == nullptr) {
        ReportError(strError);
        return 1;
    }
    OutputStream out;
    if (!out.Open(pSink->IsMachineReadable(), strError)) {
        ReportError(strError);
        return 1;
    }
    StatusLine status(isatty(STDERR_FILENO) != 0);
    // Declared after the sink, output and status line it is given, so it is destroyed before them.
    RecordOutput records(*pSink, out, status, opts.ullCount);
    // Installed before the load: this call zeroes the flag, and a Ctrl-C while loading then stays
    // set for the poll loop's first test.
    InstallStopSignals();

    IEbpfInterfaceBase* pModule = EbpfGetModuleBase();
    const bool bStarted =
        pModule->StartWork(opts.strObject, RecordOutput::OnSample, RecordOutput::OnLost, opts.nPages);
    std::fflush(stdout);
    if (!bStarted) {
        // The module obtained above is removed on this way out too, as at the end of the function.
        EbpfRemoveModule();
        ReportError("cannot load '" + opts.strObject + "' (libbpf's messages above say why)");
        return 1;
    }
    const int nStatus = RunLoaded(pModule, opts, probes, records, out, status);
    // Covers a failed ArmProbes(), where RunLoaded returns before its own StopWork().
    if (pModule->IsWork()) {
        pModule->StopWork();
        std::fflush(stdout);
    }
    EbpfRemoveModule();
    return nStatus;
}

}  // namespace movra_cli
