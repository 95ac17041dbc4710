// The bash completion as bash runs it, with the built command on PATH: it
// reads commands and options from the command's --help.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

// The words bash would offer for the command line LINE (the last word is
// the one being completed).
std::set<std::string> Complete(const std::string& strLine)
{
    const std::string strScript =
        "source /usr/share/bash-completion/bash_completion || exit 3\n"
        "source '" MOVRA_COMPLETION "' || exit 3\n"
        "PATH='" MOVRA_CLI_DIR "':$PATH\n"
        "COMP_LINE='" + strLine + "'; COMP_POINT=${#COMP_LINE}\n"
        "read -ra COMP_WORDS <<<\"$COMP_LINE\"\n"
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
        "_movraebpf movraebpf \"${COMP_WORDS[-1]}\" \"${COMP_WORDS[-2]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const std::string strFile = ::testing::TempDir() + "movra_completion.sh";
    std::ofstream(strFile) << strScript;
    FILE* p = popen(("bash '" + strFile + "'").c_str(), "r");
    std::set<std::string> words;
    if (p == nullptr) {
        return words;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        words.insert(s);
    }
    EXPECT_EQ(0, pclose(p)) << strLine;
    std::remove(strFile.c_str());
    return words;
}

struct Case {
    const char* pszLine;
    std::set<std::string> want;
    bool bExact;  // else: at least these
};

TEST(Completion, OffersCommandsOptionsAndValues)
{
    const Case cases[] = {
        {"movraebpf ", {"run", "demo", "offset", "symbols", "list", "--help", "--version"}, false},
        {"movraebpf o", {"offset"}, true},
        {"movraebpf sy", {"symbols"}, true},
        {"movraebpf run --max", {"--max-probes"}, true},
        {"movraebpf run --time", {"--timestamps"}, true},
        {"movraebpf run --u", {"--uprobe", "--uretprobe"}, true},
        {"movraebpf demo --cou", {"--count"}, true},
        {"movraebpf offset --verb", {"--verbose"}, true},
        {"movraebpf run x.o --format ", {"text", "json"}, true},
        {"movraebpf list x.o --format j", {"json"}, true},
        // A value that is not a file: nothing to offer.
        {"movraebpf run --prog ", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLine);
        std::set<std::string> got = Complete(c.pszLine);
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

}  // namespace
