// movraebpf: run a BPF object through libmovraebpf and print what it emits,
// or find the file offset of a function for a uprobe.
#include "commands/list_command.h"
#include "commands/symbols_command.h"
#include "commands/offset_command.h"
#include "commands/run_command.h"
#include "stdout_end.h"

#include <cstdio>
#include <cstring>

#ifndef PROJECT_VERSION
#define PROJECT_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: movraebpf [--help] [--version] <command> [args]\n"
    "\n"
    "Commands:\n"
    "  run [OBJ] [options]    load OBJ, switch probes on, print its records\n"
    "                         (without OBJ: the bundled demo, new processes)\n"
    "  demo [options]         the same as run without OBJ\n"
    "  offset FILE SYMBOL     print the file offset of SYMBOL for a uprobe\n"
    "  list OBJ               show the programs, maps and record types of OBJ\n"
    "  symbols FILE [GLOB]    list the functions of FILE a uprobe can go on\n"
    "\n"
    "Options:\n"
    "  -h, --help             show this help\n"
    "  -V, --version          print the version\n"
    "\n"
    "`movraebpf <command> --help` describes a command's options.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* pszCmd = argv[1];
    if (std::strcmp(pszCmd, "--help") == 0 || std::strcmp(pszCmd, "-h") == 0 ||
        std::strcmp(pszCmd, "help") == 0) {
        std::fputs(kUsage, stdout);
        return movra_cli::EndStdout("");
    }
    if (std::strcmp(pszCmd, "--version") == 0 || std::strcmp(pszCmd, "-V") == 0) {
        std::printf("movraebpf %s\n", PROJECT_VERSION);
        return movra_cli::EndStdout("");
    }
    if (std::strcmp(pszCmd, "run") == 0 || std::strcmp(pszCmd, "demo") == 0) {
        return movra_cli::RunCommand(argc - 1, argv + 1);
    }
    if (std::strcmp(pszCmd, "list") == 0) {
        return movra_cli::ListCommand(argc - 1, argv + 1);
    }
    if (std::strcmp(pszCmd, "symbols") == 0) {
        return movra_cli::SymbolsCommand(argc - 1, argv + 1);
    }
    if (std::strcmp(pszCmd, "offset") == 0) {
        return movra::RunOffsetCommand(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "movraebpf: unknown command '%s'\n%s", pszCmd, kUsage);
    return 2;
}
