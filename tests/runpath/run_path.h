#ifndef MOVRA_TEST_RUN_PATH_H
#define MOVRA_TEST_RUN_PATH_H

#include <string>
#include <vector>

namespace movra_test {

// True when the loader reads ELEMENT of a run path as a fixed place: an
// absolute directory, or one below the object's own ($ORIGIN, ${ORIGIN}).
// An empty element means the working directory; a relative one is taken
// from it.
bool RunPathElementIsFixed(const std::string& strElement);

struct ElfRunPaths {
    bool bElf = false;                  // an ELF executable or shared object
    std::vector<std::string> vRunPath;  // DT_RUNPATH strings, as stored
    std::vector<std::string> vRPath;    // DT_RPATH strings, as stored
};

// Reads the run paths of FILE.  Files that are not ELF, and ELF files that
// are neither executables nor shared objects (BPF or other relocatable
// objects), come back with bElf false.  False with strError when the ELF
// file cannot be read.
bool ReadElfRunPaths(const std::string& strFile, ElfRunPaths& out, std::string& strError);

// The elements of one run path string that are not fixed places, in order.
std::vector<std::string> LooseRunPathElements(const std::string& strRunPath);

// One line per run path of FILE that has loose elements ("" when none).
std::string DescribeLooseRunPaths(const std::string& strFile, const ElfRunPaths& paths);

}  // namespace movra_test

#endif
