// The run's summary, read back from the last line of its stderr in either
// form: the line for a person (text and csv) or json's document.
#ifndef MOVRA_TEST_SUMMARY_LINE_H
#define MOVRA_TEST_SUMMARY_LINE_H

#include <cstdint>
#include <optional>
#include <string>

struct SummaryLine {
    bool bOk = false;    // the whole line is a summary, nothing more
    bool bJson = false;  // the document, not the line for a person
    uint64_t ullRecords = 0;
    std::optional<uint64_t> lost;  // none: not reported (a ring buffer)
    bool bLostIsFloor = false;
    uint64_t ullDropped = 0;
    double dSeconds = 0;
    double dRate = 0;
    bool bRated = true;  // false: a run too short for a rate
};

// strLine with or without its newline.
SummaryLine ParseSummaryLine(std::string strLine);
// The last line of a stream's output, parsed.
SummaryLine LastSummary(const std::string& strErr);

#endif
