// Errors and warnings of the command as each format writes them: in json,
// every line of stderr a document of its own; in text and csv, the lines a
// person has always read.
#include "cli_child.h"
#include "fixtures.h"
#include "kernel_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

using namespace movra_test;

namespace {

const std::string kCaller = MOVRA_GETPGID_CALLER;

class CommandReports : public ::testing::Test {
protected:
    void SetUp() override { MOVRA_REQUIRE_KERNEL(); }
};

// One document per line, each an object with one member: what it is and
// its message.
std::vector<std::pair<std::string, std::string>> Documents(const std::string& strErr)
{
    std::vector<std::pair<std::string, std::string>> vec;
    for (const std::string& strLine : Lines(strErr)) {
        const nlohmann::json doc = nlohmann::json::parse(strLine, nullptr, false);
        EXPECT_TRUE(doc.is_object() && doc.size() == 1) << strLine;
        if (!doc.is_object() || doc.size() != 1 || !doc.begin().value().is_string()) {
            ADD_FAILURE() << "not a document of one string: " << strLine;
            continue;
        }
        vec.emplace_back(doc.begin().key(), doc.begin().value().get<std::string>());
    }
    return vec;
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& extra)
{
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Commands that fail, each with the status it ends with, its stderr in text
// (and csv) and the documents it writes in json.
TEST_F(CommandReports, FailuresAreDocumentsInJsonAndLinesOtherwise)
{
    struct Case {
        std::vector<std::string> args;
        int nStatus;
        std::string strText;
        std::vector<std::pair<std::string, std::string>> json;
    };
    const std::string strProbes = FixturePath("probes");
    const std::string strNoFilter = FixturePath("no_filter");
    const std::string strUnfiltered =
        "only uprobes are filtered to the process: " + strNoFilter +
        " has no process filter (#include <movraebpf.bpf.h> and begin each program "
        "with `if (!movraebpf_wanted()) return 0;`)";
    const std::string strNoRecord = "--record: no struct or union 'no_such_type' in " +
                                    strNoFilter + "; its types: struct sys_enter_ctx";
    const std::string strCountBy =
        "--count-by 'nosuchfield': records are not decoded, so the only fields are "
        "cpu and size; give --record TYPE to name the members of a type";
    const Case cases[] = {
        {{"list", "/nonexistent-movra.o"},
         1,
         "movraebpf list: /nonexistent-movra.o: cannot open: No such file or directory\n",
         {{"error", "/nonexistent-movra.o: cannot open: No such file or directory"}}},
        // Read as a usage error once the format is known.
        {{"list", strProbes, "extra"},
         2,
         "movraebpf list: too many arguments\nTry 'movraebpf list --help'.\n",
         {{"error", "too many arguments"}}},
        {{"symbols", kCaller, "zzz_none*"},
         1,
         "movraebpf symbols: " + kCaller + ": no function matches 'zzz_none*'\n",
         {{"error", kCaller + ": no function matches 'zzz_none*'"}}},
        {{"offset", kCaller, "no_such_fn_zz"},
         1,
         "movraebpf offset: " + kCaller + ": no_such_fn_zz: no such symbol\n",
         {{"error", kCaller + ": no_such_fn_zz: no such symbol"}}},
        {{"run", strProbes, "--prog", "no_such_prog"},
         1,
         "movraebpf: no program 'no_such_prog' in " + strProbes +
             "; it has: movraebpf_fork, movraebpf_exit, on_getpgid, on_getsid, on_uprobe, on_uretprobe, "
             "on_self_uprobe, not_attachable\n",
         {{"error",
           "no program 'no_such_prog' in " + strProbes +
               "; it has: movraebpf_fork, movraebpf_exit, on_getpgid, on_getsid, on_uprobe, "
               "on_uretprobe, on_self_uprobe, not_attachable"}}},
        // A warning, then the error that ends the run.
        {{"run", strNoFilter, "--prog", "on_getpgid", "-p", "1", "--record", "no_such_type"},
         1,
         "movraebpf: warning: " + strUnfiltered + "\nmovraebpf: " + strNoRecord + "\n",
         {{"warning", strUnfiltered}, {"error", strNoRecord}}},
        {{"run", strProbes, "--prog", "on_getpgid", "--count-by", "nosuchfield"},
         2,
         "movraebpf run: " + strCountBy + "\nTry 'movraebpf run --help'.\n",
         {{"error", strCountBy}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        for (const char* pszFormat : {"", "text", "csv"}) {
            SCOPED_TRACE(pszFormat);
            const CliResult r =
                RunCli(*pszFormat == '\0' ? c.args : With(c.args, {"--format", pszFormat}));
            EXPECT_EQ(c.nStatus, r.nStatus);
            EXPECT_EQ(c.strText, r.strErr);
            EXPECT_EQ("", r.strOut);
        }
        const CliResult r = RunCli(With(c.args, {"--format", "json"}));
        EXPECT_EQ(c.nStatus, r.nStatus);
        EXPECT_EQ(c.json, Documents(r.strErr)) << r.strErr;
        EXPECT_EQ("", r.strOut);
    }
}

// A program the kernel refuses: libbpf's lines are warnings and the
// verifier's last lines are in the error's message, whole.
TEST_F(CommandReports, RefusedProgramIsWarningsThenOneError)
{
    const std::string strObject = FixturePath("verifier_reject");
    for (const bool bVerbose : {false, true}) {
        SCOPED_TRACE(bVerbose ? "-v" : "quiet");
        std::vector<std::string> args = {"run",        strObject,  "--prog",
                                         "on_getpgid", "--format", "json"};
        if (bVerbose) {
            args.push_back("-v");
        }
        const CliResult r = RunCli(args);
        EXPECT_EQ(1, r.nStatus);
        const auto docs = Documents(r.strErr);
        ASSERT_GE(docs.size(), 2u) << r.strErr;
        for (size_t i = 0; i + 1 < docs.size(); ++i) {
            EXPECT_EQ("warning", docs[i].first) << docs[i].second;
        }
        EXPECT_EQ("libbpf: prog 'on_getpgid': BPF program load failed: Permission denied",
                  docs.front().second);
        EXPECT_EQ("error", docs.back().first);
        const std::string strStart =
            "the kernel refused program 'on_getpgid' of " + strObject + ": Permission denied";
        EXPECT_EQ(0u, docs.back().second.find(strStart)) << docs.back().second;
        EXPECT_NE(std::string::npos, docs.back().second.find("\n")) << docs.back().second;
        EXPECT_NE(std::string::npos, docs.back().second.find("R0 invalid mem access"))
            << docs.back().second;
    }
}

// Until the options are read the format is not known: a line that does not
// parse is told as text whatever it asks for.
TEST_F(CommandReports, UnparsedCommandLineStaysText)
{
    const CliResult r = RunCli({"run", FixturePath("probes"), "--format", "json", "--bogus"});
    EXPECT_EQ(2, r.nStatus);
    EXPECT_EQ("movraebpf run: unknown option '--bogus'\nTry 'movraebpf run --help'.\n", r.strErr);
}

}  // namespace
