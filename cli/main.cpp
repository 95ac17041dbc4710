// movraebpf: run a BPF object through libmovraebpf and print what it emits,
// or find the file offset of a function for a uprobe.
#include "commands/list_command.h"
#include "commands/symbols_command.h"
#include "commands/offset_command.h"
#include "commands/run_command.h"
#include "process/standard_fds.h"
#include "process/stdout_end.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifndef PROJECT_VERSION
#define PROJECT_VERSION "unknown"
#endif

namespace {

// Every command, once: its name, its entry, and its line in the usage text.
struct Command {
    const char* pszName;
    // Gets the command's own name as argv[0]; its result becomes the exit status.
    int (*pfnRun)(int argc, char** argv);
    const char* pszSynopsis;
    const char* pszSummary;  // lines after the first are indented under it
};

const Command kCommands[] = {
    {"run", movra_cli::RunCommand, "run [OBJ] [options]",
     "load OBJ, switch probes on, print its records\n(without OBJ: the bundled demo, new processes)"},
    {"demo", movra_cli::RunCommand, "demo [options]", "the same as run without OBJ"},
    {"offset", movra_cli::OffsetCommand, "offset FILE SYMBOL",
     "print the file offset of SYMBOL for a uprobe"},
    {"list", movra_cli::ListCommand, "list OBJ", "show the programs, maps and record types of OBJ"},
    {"symbols", movra_cli::SymbolsCommand, "symbols FILE [GLOB]",
     "list the functions of FILE a uprobe can go on"},
};

std::string Usage()
{
    std::string str = "usage: movraebpf [--help] [--version] <command> [args]\n\nCommands:\n";
    const std::string strIndent(25, ' ');
    for (const Command& cmd : kCommands) {
        std::string strLine = "  " + std::string(cmd.pszSynopsis);
        // Summaries start at column 25: "  list OBJ" has 10 characters and gets 15 blanks. A
        // synopsis that reaches the column still gets one blank, so the two texts never run
        // together.
        strLine += std::string(strLine.size() < 25 ? 25 - strLine.size() : 1, ' ');
        for (const char* p = cmd.pszSummary; *p != '\0'; ++p) {
            strLine += *p;
            if (*p == '\n') {
                // A summary's next line gets the same 25 blanks, so it stands under the first.
                strLine += strIndent;
            }
        }
        str += strLine + "\n";
    }
    return str + "\n"
                 "Options:\n"
                 "  -h, --help             show this help\n"
                 "  -V, --version          print the version\n"
                 "\n"
                 "`movraebpf <command> --help` describes a command's options.\n";
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes first because open takes the lowest free descriptor: with descriptor 1 closed, a file
    // opened later would become standard output and receive what is printed.
    if (!movra_cli::FillClosedStandardFds()) {
        std::fputs("movraebpf: cannot put /dev/null on a closed standard descriptor\n", stderr);
        return 1;
    }
    if (argc < 2) {
        // Usage shown for a missing command is an error, so it goes to stderr with status 2 and
        // stays out of a pipe reading stdout; --help writes the same text to stdout.
        std::fputs(Usage().c_str(), stderr);
        return 2;
    }
    const char* pszCmd = argv[1];
    if (std::strcmp(pszCmd, "--help") == 0 || std::strcmp(pszCmd, "-h") == 0 ||
        std::strcmp(pszCmd, "help") == 0) {
        movra_cli::WriteStdout(Usage());
        return movra_cli::EndStdout("");
    }
    if (std::strcmp(pszCmd, "--version") == 0 || std::strcmp(pszCmd, "-V") == 0) {
        std::printf("movraebpf %s\n", PROJECT_VERSION);
        return movra_cli::EndStdout("");
    }
    for (const Command& cmd : kCommands) {
        if (std::strcmp(pszCmd, cmd.pszName) == 0) {
            // Shifted by one: "movraebpf list a.o" reaches ListCommand with argc 2, argv[0] "list"
            // and argv[1] "a.o". As run and demo share an entry, argv[0] is what tells them apart.
            return cmd.pfnRun(argc - 1, argv + 1);
        }
    }
    std::fprintf(stderr, "movraebpf: unknown command '%s'\n%s", pszCmd, Usage().c_str());
    return 2;
}
