/*
 * Turns the command's captured output into fixture records the tests can compare. Text is cut into
 * complete lines, each parsed as JSON, the hex in "data" decoded and copied into the event struct,
 * and the result filtered by process. CountOwn runs that whole chain again on each call, so it can
 * be polled on growing output.
 */
#include "cli_records.h"

#include "cli_child.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace movra_test {

uint64_t Tag(int n)
{
    // The low 16 pid bits pick a block of 64 tags, so n must stay below 64: pid 1000 with n 3
    // gives 0x6d00fa03.
    return 0x6d000000u + (static_cast<uint64_t>(getpid()) & 0xffff) * 64 + static_cast<uint64_t>(n);
}

std::vector<uint8_t> FromHex(const std::string& str)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < str.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(str.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<nlohmann::json> JsonLines(const std::string& strOut)
{
    std::vector<nlohmann::json> objs;
    // Output may be read while the child is mid-line, so text after the last newline is left for a
    // later call.
    const size_t nEnd = strOut.rfind('\n');
    if (nEnd == std::string::npos) {
        return objs;
    }
    for (const std::string& strLine : Lines(strOut.substr(0, nEnd + 1))) {
        nlohmann::json j = nlohmann::json::parse(strLine, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << strLine;
        EXPECT_TRUE(j.is_object()) << strLine;
        if (j.is_object()) {
            objs.push_back(j);
        }
    }
    return objs;
}

std::vector<movra_test_event> OwnRecords(const std::string& strOut, uint32_t uTgid)
{
    if (uTgid == 0) {
        uTgid = static_cast<uint32_t>(getpid());
    }
    std::vector<movra_test_event> events;
    for (const nlohmann::json& j : JsonLines(strOut)) {
        if (!j.contains("data")) {
            continue;
        }
        const std::vector<uint8_t> bytes = FromHex(j["data"].get<std::string>());
        EXPECT_EQ(bytes.size(), j["size"].get<size_t>());
        // Longer data is fine, only its front is copied.
        if (bytes.size() < sizeof(movra_test_event)) {
            continue;
        }
        movra_test_event ev;
        std::memcpy(&ev, bytes.data(), sizeof(ev));
        if (ev.tgid == uTgid) {
            EXPECT_EQ(ev.cpu, j["cpu"].get<uint32_t>());
            events.push_back(ev);
        }
    }
    return events;
}

size_t CountOwn(const std::string& strOut, uint32_t uKind, uint64_t ullArg, uint32_t uTgid)
{
    size_t n = 0;
    for (const movra_test_event& ev : OwnRecords(strOut, uTgid)) {
        n += ev.kind == uKind && ev.arg == ullArg;
    }
    return n;
}

}  // namespace movra_test
