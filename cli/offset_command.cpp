/*
 * Runs the subcommand that turns a function symbol into a file offset. It parses the options,
 * requires exactly two operands, passes them to ResolveSymbol and prints the result. Failures go
 * to stderr and results to stdout, so a script can read the offset directly. The exit status is
 * returned to the caller, never passed to exit().
 */
#include "offset_command.h"

#include "symbol_resolver.h"

#include <cstdio>
#include <getopt.h>
#include <string>

namespace movra {
namespace {

const char kUsage[] =
    "Usage: movraebpf offset [-v] FILE SYMBOL\n"
    "Print the file offset of function SYMBOL in the executable or shared library FILE:\n"
    "the value to pass as the uprobe offset (ulFuncOffset).\n"
    "\n"
    "SYMBOL is NAME, NAME@VERSION (any definition of that version) or NAME@@VERSION\n"
    "(the default one), optionally followed by +0xHEX or +DECIMAL to probe inside the\n"
    "function. NAME alone finds the default or unversioned definition. .dynsym is\n"
    "searched, then .symtab.\n"
    "\n"
    "Options:\n"
    "  -v, --verbose  also print the symbol table, version, address, size, the\n"
    "                 PT_LOAD segment used and the addend\n"
    "  -h, --help     print this help and exit\n"
    "\n"
    "Exit status: 0 resolved, 1 not resolved, 2 bad usage.\n";

// Returns the bad-usage status, so a caller can report and leave in one return statement.
int Usage(const std::string& strWhy)
{
    std::fprintf(stderr, "movraebpf offset: %s\n", strWhy.c_str());
    std::fprintf(stderr, "Try 'movraebpf offset --help'.\n");
    return 2;
}

}  // namespace

int RunOffsetCommand(int argc, char** argv)
{
    static const option kOptions[] = {
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool bVerbose = false;
    // With glibc, 0 also resets the scan's hidden position inside a cluster of short options,
    // which 1 would not. Scanning still begins at argv[1], so argv[0] is taken as the command's
    // name.
    optind = 0;  // the caller may have run getopt already; start afresh
    // Silences getopt's own messages; the default case below words them instead.
    opterr = 0;
    int nOpt;
    while ((nOpt = getopt_long(argc, argv, "vh", kOptions, nullptr)) != -1) {
        switch (nOpt) {
        case 'v':
            bVerbose = true;
            break;
        // Ends the scan at once, so help needs no operands, but an unknown option before it is
        // still reported first.
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        default: {
            // A long option has been stepped over; a short one may sit in a cluster.
            const std::string strArg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
            if (strArg.compare(0, 2, "--") == 0) {
                const size_t nEq = strArg.find('=');
                // getopt_long sets optopt to the option's value when a known long option is given
                // an unwanted argument, and to 0 when the name is unknown. So --verbose=1 "takes
                // no argument", while --bogus=1 is an "unknown option".
                if (nEq != std::string::npos && optopt != 0) {
                    return Usage("option '" + strArg.substr(0, nEq) + "' takes no argument");
                }
                return Usage("unknown option '" + strArg + "'");
            }
            // In -vx the scan may not have moved past the word yet, so the letter comes from
            // optopt rather than argv.
            return Usage(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        }
        }
    }
    // optind is now at the first operand.
    if (argc - optind != 2) {
        return Usage(argc - optind < 2 ? "expected FILE and SYMBOL" : "too many arguments");
    }
    const std::string strFile = argv[optind];
    const std::string strSymbol = argv[optind + 1];
    ResolvedSymbol sym;
    std::string strError;
    if (!ResolveSymbol(strFile, strSymbol, sym, strError)) {
        std::fprintf(stderr, "movraebpf offset: %s\n", strError.c_str());
        return 1;
    }
    // Printed first and alone on its line, the same with or without -v.
    std::printf("0x%llx\n", static_cast<unsigned long long>(sym.ullOffset));
    if (bVerbose) {
        std::printf("file:     %s\n", strFile.c_str());
        std::printf("table:    %s\n", sym.strTable.c_str());
        std::printf("symbol:   %s\n", sym.strName.c_str());
        std::printf("version:  %s\n", sym.strVersion.empty() ? "(none)" : sym.strVersion.c_str());
        std::printf("address:  0x%llx\n", static_cast<unsigned long long>(sym.ullAddress));
        std::printf("size:     0x%llx\n", static_cast<unsigned long long>(sym.ullSize));
        std::printf("segment:  PT_LOAD vaddr 0x%llx offset 0x%llx\n",
                    static_cast<unsigned long long>(sym.ullSegVaddr),
                    static_cast<unsigned long long>(sym.ullSegOffset));
        std::printf("addend:   0x%llx\n", static_cast<unsigned long long>(sym.ullAddend));
        // Shows the sum with its terms: address 0x401136, segment 0x401000 at offset 0x1000 and
        // addend 0x4 read as 0x136 + 0x1000 + 0x4 = 0x113a.
        std::printf("offset:   0x%llx - 0x%llx + 0x%llx + 0x%llx = 0x%llx\n",
                    static_cast<unsigned long long>(sym.ullAddress),
                    static_cast<unsigned long long>(sym.ullSegVaddr),
                    static_cast<unsigned long long>(sym.ullSegOffset),
                    static_cast<unsigned long long>(sym.ullAddend),
                    static_cast<unsigned long long>(sym.ullOffset));
    }
    // Writes the output out before returning, whatever way the caller then ends the process.
    std::fflush(stdout);
    return 0;
}

}  // namespace movra
