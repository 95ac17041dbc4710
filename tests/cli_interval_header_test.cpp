// The line that leads each --interval print, in each format, byte for byte.
#include "output/interval_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace movra_cli;

namespace {

// Writes each row's mark through AppendIntervalHeader into a fresh buffer and compares the whole
// content with the expected bytes, line ending included: a bare newline for text and JSON, \r\n
// for CSV.
TEST(IntervalHeader, SaysWhichPrintWhenAndThatItIsCumulative)
{
    // The expected strings hold a time of day, so the zone is pinned first; otherwise the result
    // would follow the zone of the machine running the test.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2027-01-03 14:02:07.123456 UTC.
    const uint64_t ullNs = 1799071327ull * 1000000000ull + 123456789ull;
    struct Case {
        IntervalMark mark;
        Format format;
        std::string strWant;
    };
    // 123456789 ns must show as .123456: digits past the microsecond are cut, as rounding would
    // give .123457.
    const Case cases[] = {
        {{3, false, 3.0004, ullNs},
         Format::kText,
         "interval 3 at 14:02:07.123456, 3.000 s in (cumulative: every record since the start)\n"},
        {{4, true, 3.25, ullNs},
         Format::kText,
         "interval 4, the run's end, at 14:02:07.123456, 3.250 s in (cumulative: every record since the start)\n"},
        {{3, false, 3.5, ullNs},
         Format::kJson,
         "{\"interval\":3,\"final\":false,\"time\":\"14:02:07.123456\",\"seconds\":3.5,\"cumulative\":true}\n"},
        {{1, true, 0.25, ullNs},
         Format::kJson,
         "{\"interval\":1,\"final\":true,\"time\":\"14:02:07.123456\",\"seconds\":0.25,\"cumulative\":true}\n"},
        {{2, false, 2, ullNs},
         Format::kCsv,
         "interval,final,time,seconds,cumulative\r\n2,false,14:02:07.123456,2,true\r\n"},
    };
    for (const Case& c : cases) {
        OutBuffer out(16);
        AppendIntervalHeader(c.mark, c.format, out);
        EXPECT_EQ(c.strWant, std::string(out.View()));
    }
}

}  // namespace
