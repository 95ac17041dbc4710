#include "commands/run_command.h"

#include "answers/answer_sink.h"
#include "answers/answers.h"
#include "process/capabilities.h"
#include "run/command_child.h"
#include "demo/demo_object.h"
#include "process/files.h"
#include "output/library_log.h"
#include "run/options_check.h"
#include "object_file.h"
#include "encoding/out_buffer.h"
#include "output/run_lines.h"
#include "output/output_stream.h"
#include "run/map_dumps.h"
#include "run/poll_loop.h"
#include "run/reports.h"
#include "probes/pid_filter.h"
#include "probes/probe_arming.h"
#include "options/run_option_table.h"
#include "options/run_options.h"
#include "probes/uprobe_targets.h"
#include "output/record_output.h"
#include "process/report.h"
#include "process/signals.h"
#include "output/sink.h"
#include "output/status_line.h"
#include "process/stdout_end.h"
#include "process/watched_process.h"

#include <movraebpf/probes.h>

#include <bpf/libbpf.h>

#include "process_filter.h"

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <cstdlib>
#include <unistd.h>

namespace movra_cli {
namespace {

// The one line that matters, and where the rest is: the help is 100 lines.
int Usage(const std::string& strError)
{
    return ReportUsage("run", strError);
}

// What ends the run besides a signal, --count and --duration: the command
// or the watched process going.
std::function<bool()> FinishedWhen(const RunOptions& opts, CommandChild* pChild,
                                   const PidFilter& pidFilter)
{
    if (pChild != nullptr && opts.bWaitChildren) {
        // The set holds live processes only; a zombie left unreaped runs no more.
        return [pChild, &pidFilter] {
            if (!pChild->Exited()) {
                return false;
            }
            const std::vector<int> followed = pidFilter.Followed();
            return std::all_of(followed.begin(), followed.end(), ProcessGone);
        };
    }
    if (pChild != nullptr) {
        return [pChild] { return pChild->Exited(); };
    }
    if (opts.nPid > 0) {
        return [&opts] {
            if (!ProcessGone(opts.nPid)) {
                return false;
            }
            ReportNotice("process " + std::to_string(opts.nPid) + " has exited; stopping");
            return true;
        };
    }
    return {};
}

// Parsed, and the buffer it asks for fits the machine; false with the exit
// status otherwise (0 after --help).
bool ParseRun(int argc, char** argv, RunOptions& opts, int& nStatus)
{
    std::string strError;
    switch (ParseRunArgs(argc, argv, opts, strError)) {
    case ParseResult::kHelp:
        WriteStdout(RunUsage());
        nStatus = EndStdout("run");
        return false;
    case ParseResult::kUsage:
        nStatus = Usage(strError);
        return false;
    case ParseResult::kOk:
        break;
    }
    ReportAsJson(opts.format == Format::kJson);
    const int nCpus = libbpf_num_possible_cpus();
    if (!opts.bPagesGiven && nCpus > 0) {
        opts.nPages = DefaultRunPages(nCpus);
    }
    const long lPhysPages = sysconf(_SC_PHYS_PAGES);
    if (nCpus > 0 && lPhysPages > 0 &&
        !CheckPagesFit(
            opts.nPages, static_cast<uint64_t>(getpagesize()), static_cast<uint32_t>(nCpus),
            static_cast<uint64_t>(lPhysPages) * static_cast<uint64_t>(getpagesize()), strError)) {
        nStatus = Usage(strError);
        return false;
    }
    return true;
}

// The object to load, the bundled demo when none is given, with its program
// when nothing else is asked for; bDemo when the object is the demo.
bool ChooseObject(RunOptions& opts, bool& bDemo)
{
    const std::string strDemo = FindDemoObject();
    if (opts.strObject.empty()) {
        if (strDemo.empty()) {
            ReportError("cannot find the demo object " + std::string(kDemoFile) +
                        "; set MOVRAEBPF_DEMO_OBJECT to its path");
            return false;
        }
        opts.strObject = strDemo;
        if (opts.progs.empty() && opts.uprobes.empty()) {
            opts.progs.push_back(kDemoProgram);
        }
    }
    bDemo = !strDemo.empty() && SameFile(opts.strObject, strDemo);
    return true;
}

// Whether -c names a program that can be started; says why not itself.
bool CommandFound(const RunOptions& opts)
{
    std::string strWhy;
    if (!opts.command.empty() && FindProgram(opts.command.front(), strWhy).empty()) {
        ReportError("cannot start '" + opts.command.front() + "': " + strWhy);
        return false;
    }
    return true;
}

// Everything that can be known before loading: the uprobes' targets, the
// object and what it holds, the rights, the process filter.  Reports the
// first failure itself.
bool CheckBeforeLoad(RunOptions& opts, std::vector<ResolvedUprobe>& probes,
                     movra::CheckedObject& object, FilterSupport& filter, EventSource& events,
                     std::vector<std::string>& vecPrograms)
{
    std::string strError;
    // Before the uprobes' files are read through it, and before any load.
    const std::string strWatch =
        opts.command.empty() && opts.nPid > 0 ? WatchProblem(opts.nPid) : "";
    if (!strWatch.empty()) {
        ReportError("--pid: " + strWatch);
        return false;
    }
    if (!ResolveUprobeTargets(opts, probes, strError)) {
        ReportError(strError);
        return false;
    }
    // Anything else that is there, a FIFO among them, the object check refuses.
    if (access(opts.strObject.c_str(), F_OK) != 0) {
        ReportError("no such object file: " + opts.strObject);
        return false;
    }
    if (!HasBpfCapabilities()) {
        ReportError(kNeedsCaps);
        return false;
    }
    // libbpf trusts the ELF it parses: the file is read once and checked,
    // and everything after, the library's load too, takes those bytes.
    std::string strWhy;
    if (!object.Open(opts.strObject, strWhy)) {
        ReportError("cannot open '" + opts.strObject + "' as a BPF object: " + strWhy);
        return false;
    }
    if (!CheckOptionsAgainstObject(opts, object, events, vecPrograms, filter, strError)) {
        ReportError(strError);
        return false;
    }
    if ((opts.nPid > 0 || !opts.command.empty()) && !filter.bFilter && !opts.progs.empty()) {
        ReportWarning(UnfilteredNote(opts.strObject));
    }
    if (opts.bWaitChildren && !filter.bFollow) {
        ReportWarning("--wait-children: " + opts.strObject +
                      " does not follow the command's children, so the run ends with the command");
    }
    return true;
}

// What run attaches, and the filter's programs that follow -c's children:
// the rest stay unloaded, so a program this kernel refuses stops nothing
// that was not asked for.
std::vector<std::string> ProgramsToLoad(const RunOptions& opts, const FilterSupport& filter)
{
    std::vector<std::string> vec;
    const auto add = [&vec](const std::string& strName) {
        if (std::find(vec.begin(), vec.end(), strName) == vec.end()) {
            vec.push_back(strName);
        }
    };
    for (const std::string& strProg : opts.progs) {
        add(strProg);
    }
    for (const UprobeArg& uprobe : opts.uprobes) {
        add(uprobe.strProg);
    }
    if (!opts.command.empty() && filter.bFollow) {
        add(movra::filter::kForkProgram);
        add(movra::filter::kExitProgram);
    }
    return vec;
}

// -v: the programs of the object that stay out of the kernel.
void ReportUnloaded(const std::vector<std::string>& vecAll,
                    const std::vector<std::string>& vecLoaded)
{
    std::string strLeft;
    for (const std::string& strName : vecAll) {
        if (std::find(vecLoaded.begin(), vecLoaded.end(), strName) == vecLoaded.end()) {
            strLeft += (strLeft.empty() ? "" : ", ") + strName;
        }
    }
    if (!strLeft.empty()) {
        ReportNotice("left unloaded, not asked for: " + strLeft);
    }
}

SinkConfig SinkConfigOf(const RunOptions& opts, const movra::CheckedObject& object, bool bDemo,
                        const std::shared_ptr<ProbeNames>& pNames)
{
    SinkConfig config;
    config.format = opts.format;
    config.decoding.strObject = opts.strObject;
    config.decoding.pObject = object.Object();
    config.decoding.strRecordType = opts.strRecordType;
    config.decoding.bDemo = bDemo;
    config.decoding.bTimestamps = opts.bTimestamps;
    config.decoding.bVerbose = opts.bVerbose;
    config.decoding.pProbes = pNames;
    return config;
}

// The sink, and the answers it feeds when there are any.  With answers and
// no --format, the answers take the records' place.  False, with the exit
// status, when it cannot be made; a field that is not there is a usage error.
bool MakeRunSink(const SinkConfig& config, const RunOptions& opts,
                 std::unique_ptr<RecordSink>& pSink, std::unique_ptr<Answers>& pAnswers,
                 int& nStatus)
{
    RecordDecoding decoding;
    std::string strError;
    if (!MakeRecordDecoding(config.decoding, decoding, strError)) {
        ReportError(strError);
        nStatus = 1;
        return false;
    }
    const bool bPrint = !opts.answers.Any() || opts.answers.bPrint || opts.bFormatGiven;
    if (opts.answers.Any()) {
        pAnswers = Answers::Make(opts.answers, decoding.pRecord, decoding.pProbes, opts.format,
                                 bPrint, strError);
        if (pAnswers == nullptr) {
            nStatus = Usage(strError);
            return false;
        }
    }
    pSink = MakeSink(config.format, std::move(decoding));
    if (pAnswers != nullptr) {
        pSink = MakeAnswerSink(std::move(pSink), *pAnswers, bPrint);
    }
    return true;
}

void ReportUnfollowed(const PidFilter& pidFilter, const FilterSupport& filter)
{
    const uint64_t ullUnfollowed = pidFilter.Unfollowed();
    if (ullUnfollowed == 0) {
        return;
    }
    const bool bOne = ullUnfollowed == 1;
    ReportWarning(std::to_string(ullUnfollowed) + " of the command's children " +
                  (bOne ? "was" : "were") + " not followed, so " + (bOne ? "its" : "their") +
                  " records are missing: the filter's set was full (it holds " +
                  std::to_string(filter.uMaxTgids) + " processes)");
}

// Everything one run holds, in the order it is made, so that it goes in
// the reverse order: the process filter before the library, the library
// before the lines, records and output it writes through.
struct RunState {
    RunOptions opts;
    bool bDemo = false;
    std::vector<ResolvedUprobe> probes;
    FilterSupport filter;
    EventSource events;
    std::vector<std::string> vecPrograms;
    movra::CheckedObject object;
    std::shared_ptr<ProbeNames> pNames = std::make_shared<ProbeNames>();
    std::unique_ptr<Answers> pAnswers;
    std::unique_ptr<RecordSink> pSink;
    OutputStream out;
    std::unique_ptr<StatusLine> pStatus;
    std::unique_ptr<RecordOutput> pRecords;
    std::unique_ptr<CommandChild> pChild;  // forked in Prepare, exec'd in Arm
    movra::Options start;
    std::unique_ptr<HeldLines> pHeld;
    movra::Probes library;
    MapDumps dumps;
    Reports reports;
    PidFilter pidFilter;
    PollResult result;
    bool bPolled = false;
};

// Checked, the output open, the command forked and the object loaded, with
// nothing switched on yet.  False with the exit status, the failure said.
bool Prepare(RunState& run, int& nStatus)
{
    RunOptions& opts = run.opts;
    nStatus = 1;
    if (!CommandFound(opts) || !ChooseObject(opts, run.bDemo) ||
        !CheckBeforeLoad(opts, run.probes, run.object, run.filter, run.events, run.vecPrograms)) {
        return false;
    }
    run.pNames->SetVerbose(opts.bVerbose);
    if (!MakeRunSink(SinkConfigOf(opts, run.object, run.bDemo, run.pNames), opts, run.pSink,
                     run.pAnswers, nStatus)) {
        return false;
    }
    std::string strError;
    if (!run.out.Open(run.pSink->IsMachineReadable(), strError)) {
        ReportError(strError);
        return false;
    }
    // A ring buffer tells no losses, so there is no floor to guess either.
    const bool bRing = run.events.kind == movra::EventMapKind::kRingBuffer;
    run.pStatus = std::make_unique<StatusLine>(isatty(STDERR_FILENO) != 0,
                                               bRing ? LostCount::kNotReported : LostCount::kExact);
    run.pRecords = std::make_unique<RecordOutput>(
        *run.pSink, run.out, *run.pStatus, opts.ullCount,
        bRing ? 0 : static_cast<uint64_t>(opts.nPages) * static_cast<uint64_t>(getpagesize()));
    RecordOutput& records = *run.pRecords;
    if (run.pNames->Bound()) {
        records.NameProbes(run.pNames.get());
    }
    InstallStopSignals();
    // Forked now, exec'd once every probe is on; in json mode its stdout is
    // our stderr, so that stdout holds nothing but records.
    if (!opts.command.empty()) {
        run.pChild = std::make_unique<CommandChild>();
        if (!run.pChild->Start(opts.command, run.pSink->IsMachineReadable(), strError)) {
            ReportError(strError);
            return false;
        }
        opts.nPid = run.pChild->Pid();
    }

    movra::Options& start = run.start;
    start.object = opts.strObject;
    start.object_bytes = run.object.Image();
    start.events = run.events.strMap;
    start.pages = opts.nPages;
    start.programs = ProgramsToLoad(opts, run.filter);
    start.consts = opts.consts;
    // A plain function, which libbpf calls straight from its ring or perf
    // buffer: no std::function between the kernel's record and the sink.
    start.on_record_fn = [](void* pCtx, int nCpu, const void* pData, uint32_t uSize) {
        static_cast<RecordOutput*>(pCtx)->Sample(nCpu, pData, uSize);
    };
    start.on_record_ctx = &records;
    start.on_lost = [&records](int nCpu, uint64_t ullCount) { records.LostReport(nCpu, ullCount); };
    // The library's lines go to stderr, never among the records.  What
    // libbpf says while the object loads is held: a refused program's error
    // ends with the verifier's last lines, and -v shows all of them.
    run.pHeld = std::make_unique<HeldLines>(LibraryLog(opts.bVerbose), !opts.bVerbose);
    start.on_log = run.pHeld->Log();
    // A glob's probes are told in one line each group; one by one with -v.
    start.log_each_uprobe = opts.bVerbose;
    start.multi_programs = ProgramsPlacedMany(opts, run.probes);
    const movra::Status started = run.library.Start(start);
    run.pHeld->Release(started.ok());
    if (!started) {
        ReportErrorLines(started.message());
        return false;
    }
    if (opts.bVerbose) {
        ReportUnloaded(run.vecPrograms, start.programs);
    }
    if (!run.dumps.Prepare(run.library, opts.dumps, opts.format, opts.bVerbose, strError,
                           opts.bDumpAsHist)) {
        ReportError(strError);
        return false;
    }
    run.reports.dIntervalSec = opts.dIntervalSec;
    run.reports.format = opts.format;
    if (!opts.dumps.empty()) {
        run.reports.printers.push_back(
            [&run](OutputStream& stream) { run.dumps.Print(run.library, stream); });
    }
    if (run.pAnswers != nullptr) {
        run.reports.printers.push_back(
            [&run](OutputStream& stream) { run.pAnswers->Write(stream.Buffer()); });
    }
    nStatus = 0;
    return true;
}

// The process filter, then the probes, then the command released.  False,
// with the failure said and the status in run.result, when any fails.
bool Arm(RunState& run)
{
    const RunOptions& opts = run.opts;
    // Made before the probes go in, which may trap on what it calls.
    const std::string strTargets = DescribeTargets(run.probes);
    // The filter is on before any probe is, and holds the command from its first call.
    const bool bFilter = run.filter.bFilter && opts.nPid > 0;
    ArmedUprobes armed;
    if ((bFilter &&
         !run.pidFilter.Arm(run.library, run.filter, opts.nPid, run.pChild != nullptr)) ||
        !ArmProbes(run.library, opts, run.probes, *run.pNames, armed)) {
        run.result.nStatus = 1;
        return false;
    }
    for (const ArmedGroup& group : armed.groups) {
        ReportNotice(GroupLine(group, opts.bVerbose));
    }
    const size_t nProbes = ProbeCount(opts, armed);
    std::fprintf(stderr, "movraebpf: running %s with %zu probe%s on%s; Ctrl-C stops\n",
                 Printable(opts.strObject).c_str(), nProbes, nProbes == 1 ? "" : "s",
                 strTargets.empty() ? "" : Printable(" (" + strTargets + ")").c_str());
    ReportStopTime(armed.nOneLinkEach);
    std::string strError;
    if (run.pChild != nullptr && !run.pChild->Release(strError)) {
        ReportError(strError);
        run.result.nStatus = 1;
        return false;
    }
    return true;
}

// Until the run ends, then one last pass over the buffers and the reports
// printed while the maps are there.
void Poll(RunState& run)
{
    run.result =
        PollUntilDone(run.library, run.opts.dDurationSec, *run.pRecords, run.out, *run.pStatus,
                      FinishedWhen(run.opts, run.pChild.get(), run.pidFilter), run.reports);
    DrainOnce(run.library, *run.pRecords);
    PrintReports(run.reports, *run.pRecords, run.out, *run.pStatus, run.result.dElapsed, true);
    run.bPolled = true;
}

// Every end, a failure among them, stops the same way: the probes down,
// and only then the output finished, so that a reader that does not read
// holds up nothing in the kernel; then the summary and the command's end.
// Returns the exit status.
int Finish(RunState& run)
{
    const RunOptions& opts = run.opts;
    RecordOutput& records = *run.pRecords;
    CommandChild* pChild = run.pChild.get();
    PollResult& result = run.result;
    // Read while the exit program still takes out what has gone.
    const std::vector<int> followed =
        pChild != nullptr && !result.bFinished ? run.pidFilter.Followed() : std::vector<int>{};
    run.library.Stop();  // its line goes to stderr
    FinishOutput(records, run.out, *run.pStatus, result);
    if (run.bPolled) {
        const RunSummary summary{records.Records(), records.Lost(), records.Dropped(),
                                 result.dElapsed, records.LostKind()};
        // Ahead of the summary, which stays stderr's last line.
        if (records.Lost() != 0 && records.LostKind() != LostCount::kNotReported) {
            ReportWarning(FormatLossHint(records.Records(), records.Lost(), opts.nPages));
        }
        std::fputs(FormatSummary(summary, opts.format).c_str(), stderr);
    }
    int nStatus = result.nStatus;
    if (pChild != nullptr) {
        // When the run ended first (a signal, --count, --duration, a
        // failure), it ends the command and all it follows; a command that
        // ended by itself leaves what it started running.
        if (!result.bFinished) {
            pChild->Stop(followed);
        }
        if (run.bPolled) {
            ReportNotice("command '" + opts.command.front() + "' (pid " +
                         std::to_string(pChild->Pid()) + ") " + pChild->Describe());
        }
        // A failure of the run is ours to report, whatever the command did;
        // the command's status is ours only when its end ended the run.
        if (nStatus == 0) {
            nStatus = result.bFinished ? pChild->ExitStatus() : 0;
        }
    }
    ReportUnfollowed(run.pidFilter, run.filter);
    return nStatus;
}

}  // namespace

int RunCommand(int argc, char** argv)
{
    RunState run;
    int nStatus = 0;
    if (!ParseRun(argc, argv, run.opts, nStatus) || !Prepare(run, nStatus)) {
        return nStatus;
    }
    if (Arm(run)) {
        Poll(run);
    }
    return Finish(run);
}

}  // namespace movra_cli
