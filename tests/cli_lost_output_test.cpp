// Every command that prints on stdout says so when its output was lost
// (stdout on /dev/full), with status 1, and succeeds when it was not.
#include "cli_child.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace movra_test;

namespace {

void StdoutToDevFull()
{
    const int nFd = open("/dev/full", O_WRONLY);
    if (nFd < 0 || dup2(nFd, STDOUT_FILENO) < 0) {
        _exit(99);
    }
    close(nFd);
}

struct LostCase {
    std::vector<std::string> args;
    const char* pszCommand;  // as the error line names it
};

std::vector<LostCase> Cases()
{
    const std::string strLib = MOVRA_TARGET_LIB;
    const std::string strObj = FixturePath("probes");
    return {
        {{"offset", strLib, "movra_target_a"}, "offset"},
        {{"offset", "-v", strLib, "movra_target_a"}, "offset"},
        {{"offset", "--format", "json", strLib, "movra_target_a"}, "offset"},
        {{"offset", "--help"}, "offset"},
        {{"symbols", strLib}, "symbols"},
        {{"symbols", "--format", "json", strLib, "movra_target_*"}, "symbols"},
        {{"symbols", "--help"}, "symbols"},
        // Far more than stdio's buffer: its writes fail while it is written.
        {{"symbols", "c"}, "symbols"},
        {{"list", strObj}, "list"},
        {{"list", strObj, "--format", "json"}, "list"},
        {{"list", "--help"}, "list"},
        {{"run", "--help"}, "run"},
        {{"--help"}, ""},
        {{"--version"}, ""},
    };
}

std::string Shown(const std::vector<std::string>& args)
{
    std::string str;
    for (const std::string& strArg : args) {
        str += " " + strArg;
    }
    return str;
}

TEST(CliLostOutput, EveryCommandReportsItsLostOutput)
{
    for (const LostCase& c : Cases()) {
        SCOPED_TRACE(Shown(c.args));
        const CliResult ok = RunCli(c.args);
        EXPECT_EQ(0, ok.nStatus) << ok.strErr;
        EXPECT_NE("", ok.strOut);

        const CliResult lost = RunCli(c.args, StdoutToDevFull);
        const std::string strPrefix =
            *c.pszCommand != '\0' ? std::string("movraebpf ") + c.pszCommand : "movraebpf";
        EXPECT_EQ(1, lost.nStatus);
        // In json, the error is a document as every other is.
        bool bJson = false;
        for (size_t i = 0; i + 1 < c.args.size(); ++i) {
            bJson = bJson || (c.args[i] == "--format" && c.args[i + 1] == "json");
        }
        EXPECT_EQ(
            bJson ? std::string("{\"error\":\"cannot write output: No space left on device\"}\n")
                  : strPrefix + ": cannot write output: No space left on device\n",
            lost.strErr);
    }
}

}  // namespace
