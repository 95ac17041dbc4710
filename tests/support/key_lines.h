#ifndef MOVRA_TEST_KEY_LINES_H
#define MOVRA_TEST_KEY_LINES_H

// The registry keys and switching lines the library prints, built from
// their parts, so that each test states only what differs.

#include <cstdint>
#include <string>

namespace movra_test {

// "PROG|PATH", the key of the first uprobe form.
std::string UprobeKey(const std::string& strProg, const std::string& strPath);
// "PROG|PATH|0xOFFSET", the key of the second form.
std::string UprobeKey(const std::string& strProg, const std::string& strPath, uint64_t ullOffset);

// "get uprobe name:KEY\n"
std::string NameLine(const std::string& strKey);
// "on enable prog:NAME\n"
std::string EnableLine(const std::string& strName);
// "on disable prog:NAME\n"
std::string DisableLine(const std::string& strName);
// "enable prog fail:NAME\n"
std::string EnableFailLine(const std::string& strName);

// A uprobe switched on: its key, then the program enabled.
std::string UprobeOnLines(const std::string& strKey, const std::string& strProg);
// A uprobe switched off: its key, then the key disabled.
std::string UprobeOffLines(const std::string& strKey);

}  // namespace movra_test

#endif
