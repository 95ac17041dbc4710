// The bash completion as bash runs it, with the built command on PATH: it
// reads commands and options from the command's --help.
#include "commands/list_command.h"
#include "commands/offset_command.h"
#include "commands/symbols_command.h"
#include "file_io.h"
#include "options/run_option_table.h"
#include "fixtures.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace {

// The words bash would offer for the command line LINE (the last word is
// the one being completed).  As in bash, '=' and ':' are words of their
// own, and a reply replaces only the text after the last of them.
std::set<std::string> Complete(const std::string& strLine)
{
    const std::string strScript =
        "source /usr/share/bash-completion/bash_completion || exit 3\n"
        "source '" MOVRA_COMPLETION "' || exit 3\n"
        "PATH='" MOVRA_CLI_DIR "':$PATH\n"
        "COMP_LINE='" +
        strLine +
        "'; COMP_POINT=${#COMP_LINE}\n"
        "read -ra COMP_WORDS <<<\"$(sed 's/[=:]/ & /g' <<<\"$COMP_LINE\")\"\n"
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
        "text=${COMP_WORDS[-1]}; [[ $text == [=:] ]] && text=\n"
        "_movraebpf movraebpf \"$text\" \"${COMP_WORDS[-2]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // A directory of its own: the suites run side by side.
    const movra_test::TempDir tmp("movra-completion");
    const std::string strFile = movra_test::WriteFile(tmp.Path("complete.sh"), strScript);
    std::istringstream out(movra_test::ShellOutput("bash '" + strFile + "'; echo \"exit $?\""));
    std::vector<std::string> lines;
    for (std::string strWord; std::getline(out, strWord);) {
        lines.push_back(strWord);
    }
    EXPECT_TRUE(!lines.empty() && lines.back() == "exit 0") << strLine;
    std::set<std::string> words(lines.begin(), lines.empty() ? lines.end() : lines.end() - 1);
    return words;
}

struct Case {
    std::string strLine;
    std::set<std::string> want;
    bool bExact;  // else: at least these
};

void ExpectCompletions(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strLine);
        std::set<std::string> got = Complete(c.strLine);
        got.erase("");
        if (c.bExact) {
            EXPECT_EQ(c.want, got);
        } else {
            for (const std::string& w : c.want) {
                EXPECT_EQ(1u, got.count(w)) << w;
            }
        }
    }
}

TEST(Completion, OffersCommandsOptionsAndValues)
{
    const std::vector<Case> cases = {
        {"movraebpf ", {"run", "demo", "offset", "symbols", "list", "--help", "--version"}, false},
        {"movraebpf o", {"offset"}, true},
        {"movraebpf sy", {"symbols"}, true},
        {"movraebpf run --max", {"--max-probes"}, true},
        {"movraebpf run --time", {"--timestamps"}, true},
        {"movraebpf run --u", {"--uprobe", "--uretprobe"}, true},
        {"movraebpf demo --cou", {"--count", "--count-by"}, true},
        {"movraebpf run --lh", {"--lhist"}, true},
        {"movraebpf offset --verb", {"--verbose"}, true},
        {"movraebpf run x.o --format ", {"text", "json", "csv"}, true},
        {"movraebpf list x.o --format j", {"json"}, true},
        // A value that is not a file: nothing to offer.
        {"movraebpf run --prog ", {}, true},
    };
    ExpectCompletions(cases);
}

// Each command's table: its long options are the ones offered after '-',
// and nothing else.
TEST(Completion, OffersEachCommandsTableExactly)
{
    using movra_cli::OptionText;
    const std::vector<OptionText> run = movra_cli::Texts(movra_cli::RunOptionTable());
    const std::pair<const char*, std::vector<OptionText>> tables[] = {
        {"run", run},
        {"demo", run},
        {"list", movra_cli::ListOptions()},
        {"symbols", movra_cli::SymbolsOptions()},
        {"offset", movra_cli::OffsetOptions()},
    };
    std::vector<Case> cases;
    for (const auto& [pszCommand, rows] : tables) {
        Case c{std::string("movraebpf ") + pszCommand + " -", {}, true};
        for (const OptionText& row : rows) {
            c.want.insert(std::string("--") + row.pszLong);
        }
        cases.push_back(c);
    }
    ExpectCompletions(cases);
}

// Every option of run's table that takes a value has it skipped when the
// completion looks for the object: the demo's programs are still offered.
TEST(Completion, SkipsTheValueOfEveryOptionThatTakesOne)
{
    const std::string strDemo = MOVRA_CLI_DIR "/demo.bpf.o";
    std::vector<Case> cases;
    for (const movra_cli::OptionRow<movra_cli::RunOptions>& row : movra_cli::RunOptionTable()) {
        if (row.text.pszValue == nullptr) {
            continue;
        }
        cases.push_back(
            {std::string("movraebpf run --") + row.text.pszLong + " v " + strDemo + " --prog ",
             {"on_execve"},
             true});
        if (row.text.cShort != '\0') {
            cases.push_back(
                {std::string("movraebpf run -") + row.text.cShort + " v " + strDemo + " --prog ",
                 {"on_execve"},
                 true});
        }
    }
    ExpectCompletions(cases);
}

// Names from the object on the line (the demo's, as its source declares
// them) and from the file a probe or offset names (the test library's).
TEST(Completion, OffersWhatTheObjectAndTheFileHold)
{
    const std::string strDemo = MOVRA_CLI_DIR "/demo.bpf.o";
    const std::string strLib = MOVRA_TARGET_LIB;
    const std::string strLibDir = strLib.substr(0, strLib.rfind('/') + 1);
    const std::set<std::string> targets = {"movra_target_a", "movra_target_b", "movra_target_c"};
    const std::vector<Case> cases = {
        // Programs with an attach point of their own; uprobe programs by section.
        {"movraebpf run " + strDemo + " --prog ", {"on_execve"}, true},
        {"movraebpf run --count 3 " + strDemo + " --uprobe ", {"on_call="}, true},
        {"movraebpf run " + strDemo + " --uretprobe on", {"on_return="}, true},
        {"movraebpf run " + strDemo + " --record movra_", {"movra_demo_event"}, true},
        {"movraebpf run " + strDemo + " --set ", {"perf_event_array_map:", "demo_scratch:"}, true},
        {"movraebpf run " + strDemo + " --dump d", {"demo_scratch"}, true},
        // The maps records can be read from, of an object with two.
        {"movraebpf run " + movra_test::FixturePath("two_event_maps") + " --events ",
         {"events", "rb"},
         true},
        // Globals, as list shows them (tests/bpf/wild_filters.bpf.c).
        {"movraebpf run " + movra_test::FixturePath("wild_filters") + " --const targ_",
         {"targ_pid=", "targ_comm="},
         true},
        // After PROG=, the file; after FILE:, its functions.
        {"movraebpf run " + strDemo + " --uprobe on_call=" + strLibDir + "libmovra_t",
         {strLib},
         true},
        {"movraebpf run " + strDemo + " --uprobe on_call=" + strLib + ":movra_target_", targets,
         true},
        {"movraebpf run " + strDemo + " --uretprobe on_return=" + strLib + ":movra_target_b",
         {"movra_target_b"},
         true},
        {"movraebpf offset " + strLib + " movra_", targets, true},
        {"movraebpf offset -v " + strLib + " ", targets, false},
        {"movraebpf symbols " + strLib + " movra_target_c", {"movra_target_c"}, true},
        // demo loads the bundled object: its programs, by section.
        {"movraebpf demo --uprobe ", {"on_call="}, true},
        {"movraebpf demo -v --uretprobe ", {"on_return="}, true},
        {"movraebpf demo --prog ", {"on_execve"}, true},
        {"movraebpf demo --uprobe on_call=" + strLib + ":movra_target_", targets, true},
        // --dump: the maps whose entries can be read; not the event map.
        {"movraebpf run " + strDemo + " --dump ", {"demo_scratch"}, true},
        {"movraebpf demo --dump ", {"demo_scratch"}, true},
        // --count-by and --hist: the --record type's fields (the demo's
        // struct movra_demo_event, cli/demo/demo_event.h), then cpu and size;
        // probe where a cookie member names it (tests/bpf/multi_event.h).
        {"movraebpf run " + strDemo + " --record movra_demo_event --count-by ",
         {"magic", "kind", "pid", "ppid", "value", "comm", "file", "cpu", "size"},
         true},
        {"movraebpf demo --record movra_demo_event --hist p", {"pid", "ppid"}, true},
        {"movraebpf demo --record=movra_demo_event --hist v", {"value"}, true},
        {"movraebpf run " + movra_test::FixturePath("multi") +
             " --record movra_multi_event --count-by ",
         {"tgid", "ret", "cookie", "value", "cpu", "size", "probe"},
         true},
        {"movraebpf run " + strDemo + " --count-by ", {"cpu", "size"}, true},
        {"movraebpf run " + strDemo + " --record nosuch --count-by ", {"cpu", "size"}, true},
        // No object, or one that is not there: nothing to offer.
        {"movraebpf run /nonexistent/x.o --prog ", {}, true},
        {"movraebpf run --uprobe ", {}, true},
    };
    ExpectCompletions(cases);
}

}  // namespace
