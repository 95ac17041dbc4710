// Reading the command's JSON record lines back in the tests: the fixture
// records, filtered by the process that wrote them.
#ifndef MOVRA_TEST_CLI_RECORDS_H
#define MOVRA_TEST_CLI_RECORDS_H

#include "test_event.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace movra_test {

// Above any pid the kernel hands out, so the syscalls fail and the tag is ours.
uint64_t Tag(int n);

std::vector<uint8_t> FromHex(const std::string& str);

// Every complete line of strOut, parsed; a line that is not a JSON object
// fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& strOut);

// The fixture records among JSON lines written by process uTgid (default:
// this one).
std::vector<movra_test_event> OwnRecords(const std::string& strOut, uint32_t uTgid = 0);

size_t CountOwn(const std::string& strOut, uint32_t uKind, uint64_t ullArg, uint32_t uTgid = 0);

}  // namespace movra_test

#endif
