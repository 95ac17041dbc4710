// Separate debug files: the .symtab that `strip` took away from a file,
// found through its build-id (DIR/.build-id/xx/yyyy.debug) or its
// .gnu_debuglink (next to the file, in .debug/, or under DIR), the way gdb
// looks for them.  Done with libelf alone: libdw would find the file too,
// but brings DWARF machinery this needs none of.
#ifndef MOVRA_RESOLVER_DEBUG_FILE_H
#define MOVRA_RESOLVER_DEBUG_FILE_H

#include "elf_reader.h"

#include <string>
#include <vector>

namespace movra {

// The directories searched, "/usr/lib/debug" unless a caller says otherwise.
std::vector<std::string> DefaultDebugDirs();

// When info has no .symtab, looks for its debug file and, if one is found
// whose loadable segments match info's, adds that file's .symtab to info.
// strRoot prefixes every directory (a process's /proc/PID/root, or ""); by
// build-id, our own directories are searched after the process's.
// Returns a note for verbose output: which file was used, or why a file
// found was not; "" when there was nothing to do or find.
std::string AddDebugSymbols(const std::string& strFile, const std::string& strRoot,
                            const std::vector<std::string>& vecDebugDirs, ElfInfo& info);

// The segments that decide where code sits agree: same count, addresses,
// sizes in memory and flags.  File offsets and sizes may differ (a debug
// file holds no code).
bool SameLayout(const ElfInfo& a, const ElfInfo& b);

}  // namespace movra

#endif
