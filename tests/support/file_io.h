#ifndef MOVRA_TEST_FILE_IO_H
#define MOVRA_TEST_FILE_IO_H

// Whole files, and what a shell command prints, as byte strings; where
// this process's C library is.

#include <string>

namespace movra_test {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& strPath);
// Replaces the file with strData; returns strPath.
std::string WriteFile(const std::string& strPath, const std::string& strData);
// Standard output of `sh -c strCommand`, whatever its status.
std::string ShellOutput(const std::string& strCommand);
// The C library this process runs on, as the loader found it.
std::string LibcPath();

}  // namespace movra_test

#endif
