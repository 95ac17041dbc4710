// The man page against the command itself: the same commands, and for
// each command the same options as its --help lists, neither more nor
// fewer; and man renders the installed page without a warning.
#include "cli_child.h"
#include "commands/list_command.h"
#include "commands/offset_command.h"
#include "commands/symbols_command.h"
#include "file_io.h"
#include "options/run_option_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Names = std::set<std::string>;

// Option names in a definition such as "-h, --help" or "--set MAP:K=V".
Names OptionNames(const std::string& strDefinition)
{
    // An option has to follow the start of the text, white space or one of , [ | (, so a hyphen
    // inside a word does not begin one. A letter must come right after the dashes, so "-1" is no
    // option. "-h, --help" gives -h and --help, and "--set MAP:K=V" gives --set alone.
    static const std::regex kOption(R"((?:^|[\s,\[|(])(--?[A-Za-z][A-Za-z0-9-]*))");
    Names names;
    for (std::sregex_iterator it(strDefinition.begin(), strDefinition.end(), kOption), end;
         it != end; ++it) {
        // Group 1 is the bare name, without the separator matched before it.
        names.insert((*it)[1]);
    }
    return names;
}

// --help: the options a command defines are the lines that start with an
// indented '-', up to the gap before their description.
Names HelpOptions(const std::string& strHelp)
{
    Names names;
    for (const std::string& strLine : movra_test::Lines(strHelp)) {
        // The lazy group ends at the first run of two or more blanks, so "  -h, --help   show"
        // yields "-h, --help" and an option mentioned in the description is not taken. A line with
        // no such gap is taken whole. A continuation line of a description starts with a word, not
        // '-', and does not match.
        static const std::regex kDefinition(R"(^\s+(-\S.*?)(?:\s{2,}.*)?$)");
        std::smatch m;
        if (std::regex_match(strLine, m, kDefinition)) {
            const Names line = OptionNames(m[1]);
            names.insert(line.begin(), line.end());
        }
    }
    return names;
}

// The commands `movraebpf --help` lists under "Commands:".
Names HelpCommands(const std::string& strHelp)
{
    Names names;
    bool bIn = false;
    for (const std::string& strLine : movra_test::Lines(strHelp)) {
        if (strLine == "Commands:") {
            bIn = true;
        } else if (bIn && strLine.empty()) {
            // The first empty line after the heading ends the list. Empty lines before it are
            // passed over because bIn is still false.
            break;
        } else if (bIn) {
            // Exactly two blanks and then a lower-case word: deeper lines, which continue a
            // description, fail on the third blank.
            static const std::regex kCommand(R"(^  ([a-z]+)\b.*)");
            std::smatch m;
            if (std::regex_match(strLine, m, kCommand)) {
                names.insert(m[1]);
            }
        }
    }
    return names;
}

// A roff line as text: requests and font changes dropped, escapes resolved.
std::string RoffText(std::string s)
{
    // Only a request at the start of the line goes, with the blanks after it. This serves headings
    // as well as tags: ".SS run and demo" becomes "run and demo", the form PageOptions splits into
    // words.
    s = std::regex_replace(s, std::regex(R"(^\.[A-Z]+\s*)"), "");
    s = std::regex_replace(s, std::regex(R"(\\f[BIRP])"), "");
    s = std::regex_replace(s, std::regex(R"(\\c)"), "");
    // roff writes a literal dash as \-, and OptionNames looks for plain ones. The line ".BR \-h ",
    // " \-\-help" ends up as "-h ,  --help": the blanks between the arguments stay, which does not
    // matter to a search for names.
    s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
    s = std::regex_replace(s, std::regex("\""), "");
    return s;
}

// What ParseManPage collects. Commands that share a subsection share one set of options, kept
// under the whole title.
struct ManPage {
    Names commands;                        // the tags under COMMANDS
    std::map<std::string, Names> options;  // .SS title under OPTIONS -> tags
};

// A tag is the line after .TP or .TQ; only its first line is read.
ManPage ParseManPage(const std::string& strSource)
{
    ManPage page;
    std::string strSection, strSub;
    bool bTag = false;
    for (const std::string& strLine : movra_test::Lines(strSource)) {
        // rfind with position 0 is a test for a prefix. A new section also forgets the subsection,
        // so that tags further down the page are not added to the last one under OPTIONS.
        if (strLine.rfind(".SH ", 0) == 0) {
            strSection = RoffText(strLine);
            strSub.clear();
            bTag = false;
        } else if (strLine.rfind(".SS ", 0) == 0) {
            strSub = RoffText(strLine);
            // Indexing creates the entry even if no tag follows. PageOptions then returns an empty
            // set for such a title, and nullptr only when no title names the command.
            page.options[strSub];
            bTag = false;
        } else if (strLine == ".TP" || strLine == ".TQ") {
            bTag = true;
        } else if (bTag) {
            // Cleared before the line is used, so the text below a tag is never searched and an
            // option mentioned there does not count as documented.
            bTag = false;
            const std::string strTag = RoffText(strLine);
            if (strSection == "COMMANDS") {
                // The first word is the command: "run  [OBJ]" gives "run". Without a blank, find
                // returns npos and substr keeps the whole tag.
                page.commands.insert(strTag.substr(0, strTag.find(' ')));
            } else if (strSection == "OPTIONS" && !strSub.empty()) {
                // One tag can hold several spellings, as "-h, --help" does, and each goes into the
                // set. Tags under OPTIONS that come before the first .SS are dropped.
                const Names names = OptionNames(strTag);
                page.options[strSub].insert(names.begin(), names.end());
            }
        }
    }
    return page;
}

// The options the page gives for COMMAND: those of the OPTIONS subsection
// whose title names it ("run and demo" names both).
const Names* PageOptions(const ManPage& page, const std::string& strCommand)
{
    // Titles are compared word by word, so "run" does not match inside a longer word. If several
    // titles held the word, the first in the map's sorted order would win.
    for (const auto& [strTitle, names] : page.options) {
        std::istringstream words(strTitle);
        for (std::string w; words >> w;) {
            if (w == strCommand) {
                // This points into the page passed in, so the page must outlive the result.
                return &names;
            }
        }
    }
    return nullptr;
}

// For failure messages: the names in sorted order, with one blank between them.
std::string Join(const Names& names)
{
    std::string s;
    for (const std::string& n : names) {
        s += (s.empty() ? "" : " ") + n;
    }
    return s;
}

// The names in a that are missing from b. The tests call it both ways round to show each side of a
// mismatch.
Names Minus(const Names& a, const Names& b)
{
    Names out;
    for (const std::string& n : a) {
        if (b.count(n) == 0) {
            out.insert(n);
        }
    }
    return out;
}

// Runs the parsers on small inputs with known answers, each holding text that must not be picked
// up. The tests below compare parser results, so they mean little if this one fails.
TEST(ManPage, ParsersReadBothFormats)
{
    // Not expected are --prog, which stands on a continuation line, and --record, which comes
    // after the gap.
    EXPECT_EQ(Names({"-h", "--help", "--uprobe", "--format"}),
              HelpOptions("usage: x\n  -h, --help   show\n  --uprobe PROG=FILE:SYM[+0xN]\n"
                          "                 entry probe, see --prog\n"
                          "  --format text|json  a table (the --record types)\n"));
    // "(more)" is indented too far, and "list" comes after the empty line that ends the commands.
    EXPECT_EQ(Names({"run", "offset"}),
              HelpCommands("usage\n\nCommands:\n  run [OBJ]   load\n     (more)\n"
                           "  offset F S  print\n\nmore text\n  list x\n"));
    // The page has a .TQ tag, an option in running text (--prose) and a tag under EXIT STATUS.
    // Only the first of these may reach the result.
    const ManPage page = ParseManPage(
        ".SH COMMANDS\n.TP\n.BR run \" [\\fIOBJ\\fR]\"\nLoad it.\n.TP\n.BI offset \" FILE\"\nPrint.\n"
        ".SH OPTIONS\n.SS run and demo\n.TP\n.BI \\-\\-uprobe \" PROG\" = FILE\\c\n.RB [ +0x\\c\n"
        ".TQ\n.BI \\-\\-uretprobe \" PROG\"\nText with \\-\\-prose.\n.TP\n.BR \\-h \", \" \\-\\-help\n"
        "Show.\n.SS offset\n.TP\n.BR \\-v \", \" \\-\\-verbose\nMore.\n.SH EXIT STATUS\n.TP\n.B 0\n");
    EXPECT_EQ(Names({"run", "offset"}), page.commands);
    ASSERT_NE(nullptr, PageOptions(page, "demo"));
    EXPECT_EQ(Names({"--uprobe", "--uretprobe", "-h", "--help"}), *PageOptions(page, "demo"));
    ASSERT_NE(nullptr, PageOptions(page, "offset"));
    EXPECT_EQ(Names({"-v", "--verbose"}), *PageOptions(page, "offset"));
    EXPECT_EQ(nullptr, PageOptions(page, "list"));
}

TEST(ManPage, ListsEveryCommandAndOptionOfTheHelp)
{
    const ManPage page = ParseManPage(movra_test::ReadFile(MOVRA_MAN_SOURCE));
    const movra_test::CliResult top = movra_test::RunCli({"--help"});
    ASSERT_EQ(0, top.nStatus) << top.strErr;
    const Names commands = HelpCommands(top.strOut);
    // An empty set here would leave the loop below with no command to ask.
    ASSERT_FALSE(commands.empty()) << top.strOut;
    EXPECT_EQ(commands, page.commands)
        << "commands only in --help: " << Join(Minus(commands, page.commands))
        << "; only in the man page: " << Join(Minus(page.commands, commands));

    // The top-level help is checked like a command's, against the subsection whose title holds the
    // word "movraebpf".
    std::map<std::string, std::string> helps = {{"movraebpf", top.strOut}};
    for (const std::string& strCommand : commands) {
        const movra_test::CliResult r = movra_test::RunCli({strCommand, "--help"});
        ASSERT_EQ(0, r.nStatus) << strCommand << ": " << r.strErr;
        helps[strCommand] = r.strOut;
    }
    for (const auto& [strCommand, strHelp] : helps) {
        SCOPED_TRACE(strCommand);
        const Names help = HelpOptions(strHelp);
        // Guards against a help layout that HelpOptions cannot read, which would otherwise look
        // like a command without options.
        EXPECT_FALSE(help.empty()) << strHelp;
        const Names* pPage = PageOptions(page, strCommand);
        // ASSERT, not EXPECT, because pPage is dereferenced next.
        ASSERT_NE(nullptr, pPage) << "no subsection under OPTIONS names " << strCommand;
        EXPECT_EQ(help, *pPage) << "only in --help: " << Join(Minus(help, *pPage))
                                << "; only in the man page: " << Join(Minus(*pPage, help));
    }
}

// Each command's option table, as the command parses it.
std::map<std::string, Names> TableOptions()
{
    // Turning the list into a set drops its order, so only the names are compared.
    const auto names = [](const std::vector<movra_cli::OptionText>& rows) {
        const std::vector<std::string> v = movra_cli::OptionNames(rows);
        return Names(v.begin(), v.end());
    };
    // run and demo are given the same table, as they share one subsection of the page.
    const Names run = names(movra_cli::Texts(movra_cli::RunOptionTable()));
    return {{"run", run},
            {"demo", run},
            {"list", names(movra_cli::ListOptions())},
            {"symbols", names(movra_cli::SymbolsOptions())},
            {"offset", names(movra_cli::OffsetOptions())}};
}

TEST(ManPage, EachCommandsSectionHoldsItsTableExactly)
{
    const ManPage page = ParseManPage(movra_test::ReadFile(MOVRA_MAN_SOURCE));
    const std::map<std::string, Names> tables = TableOptions();
    Names commands;
    for (const auto& [strCommand, table] : tables) {
        SCOPED_TRACE(strCommand);
        commands.insert(strCommand);
        const Names* pPage = PageOptions(page, strCommand);
        ASSERT_NE(nullptr, pPage) << "no subsection under OPTIONS names " << strCommand;
        EXPECT_EQ(table, *pPage) << "only in the table: " << Join(Minus(table, *pPage))
                                 << "; only in the man page: " << Join(Minus(*pPage, table));
    }
    // The loop starts from the tables, so a command that only the page lists shows up here.
    EXPECT_EQ(commands, page.commands)
        << "commands with no table: " << Join(Minus(page.commands, commands));
}

// The tags (first words) under the .SH section strSection.
Names SectionTags(const std::string& strSource, const std::string& strSection)
{
    Names tags;
    bool bIn = false, bTag = false;
    for (const std::string& strLine : movra_test::Lines(strSource)) {
        if (strLine.rfind(".SH ", 0) == 0) {
            // True only for the wanted section, so the next .SH ends the reading. The title must
            // match in full.
            bIn = RoffText(strLine) == strSection;
            bTag = false;
        } else if (bIn && (strLine == ".TP" || strLine == ".TQ")) {
            bTag = true;
        } else if (bIn && bTag) {
            bTag = false;
            const std::string strTag = RoffText(strLine);
            tags.insert(strTag.substr(0, strTag.find(' ')));
        }
    }
    return tags;
}

// Every MOVRAEBPF_ variable that the library, the command or the resolver
// reads, found in their sources.
Names VariablesRead()
{
    // The raw string needs its own delimiter because the pattern contains )" itself. A read is
    // found when the name is written as a literal inside the getenv call.
    static const std::regex kRead(R"re(getenv\("(MOVRAEBPF_[A-Z0-9_]+)"\))re");
    Names names;
    for (const char* pszDir : {"src", "cli", "resolver"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 std::string(MOVRA_SOURCE_DIR) + "/" + pszDir)) {
            const std::string strPath = entry.path().string();
            if (!entry.is_regular_file() ||
                (entry.path().extension() != ".cpp" && entry.path().extension() != ".h")) {
                continue;
            }
            const std::string strText = movra_test::ReadFile(strPath);
            for (std::sregex_iterator it(strText.begin(), strText.end(), kRead), end; it != end;
                 ++it) {
                names.insert((*it)[1]);
            }
        }
    }
    return names;
}

TEST(ManPage, EnvironmentNamesEveryVariableTheCodeReads)
{
    const Names read = VariablesRead();
    // Finding nothing means that the search failed, not that the code reads no variables.
    ASSERT_FALSE(read.empty()) << "no getenv(\"MOVRAEBPF_...\") found under " << MOVRA_SOURCE_DIR;
    const Names page = SectionTags(movra_test::ReadFile(MOVRA_MAN_SOURCE), "ENVIRONMENT");
    EXPECT_EQ(read, page) << "read but not in ENVIRONMENT: " << Join(Minus(read, page))
                          << "; in ENVIRONMENT but never read: " << Join(Minus(page, read));
}

// What man says, on its error stream, while rendering PAGE, and its status.
std::string ManWarnings(const std::string& strPage)
{
    // The order of the redirections matters: standard error first goes to the pipe, then standard
    // output alone goes to /dev/null. The other way round both would be lost. The echo adds man's
    // status, so a quiet success is exactly "status=0" and a newline.
    const std::string strCmd =
        "MANWIDTH=80 man -l --warnings '" + strPage + "' 2>&1 >/dev/null; echo \"status=$?\"";
    return movra_test::ShellOutput(strCmd);
}

TEST(ManPage, RendersWithoutWarnings)
{
    EXPECT_EQ("status=0\n", ManWarnings(MOVRA_MAN_SOURCE));
    EXPECT_EQ("status=0\n", ManWarnings(MOVRA_MAN_INSTALLED));

    // The check itself: an unknown request is reported.
    const std::string strBroken = ::testing::TempDir() + "broken.1";
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before man opens it.
    std::ofstream(strBroken) << ".TH BROKEN 1\n.SH NAME\nbroken \\- x\n.XQ nothing\n";
    EXPECT_NE("status=0\n", ManWarnings(strBroken));
    std::remove(strBroken.c_str());
}

}  // namespace
