// Where the command's record lines leave: one write per batch to a file,
// and on a pipe a writer thread whose bounded queue drops what a reader
// that pauses cannot take, counts it, and gives up on a stuck reader once
// the run is stopped.  Kept lines (answers, dumps) are never dropped for
// room, wait out a paused reader, and only whole lines are ever written.
#include "output/output_stream.h"
#include "process/signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using movra_cli::OutputStream;

namespace {

// Reads a pipe to its end in a thread of its own, once let go.
class PipeReader {
public:
    PipeReader() { EXPECT_EQ(0, pipe2(m_fds, O_CLOEXEC)); }
    ~PipeReader()
    {
        CloseWriteEnd();
        Go();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    int WriteEnd() const { return m_fds[1]; }
    void Go()
    {
        if (m_thread.joinable() || m_fds[0] < 0) {
            return;
        }
        m_thread = std::thread([this] {
            char buf[1 << 16];
            for (ssize_t n; (n = read(m_fds[0], buf, sizeof(buf))) > 0;) {
                m_str.append(buf, static_cast<size_t>(n));
            }
            close(m_fds[0]);
        });
    }
    void CloseWriteEnd()
    {
        if (m_fds[1] >= 0) {
            close(m_fds[1]);
            m_fds[1] = -1;
        }
    }
    void CloseReadEnd()
    {
        close(m_fds[0]);
        m_fds[0] = -1;
    }
    // Everything read, once the write end is closed.
    const std::string& All()
    {
        CloseWriteEnd();
        Go();
        m_thread.join();
        return m_str;
    }

private:
    int m_fds[2] = {-1, -1};
    std::thread m_thread;
    std::string m_str;
};

// Batch b as kLines numbered lines, appended to the stream's buffer.
constexpr int kLines = 1000;
std::string Batch(int b)
{
    std::string str;
    for (int i = 0; i < kLines; ++i) {
        str +=
            "record " + std::to_string(b * kLines + i) + " of the run, padded to a typical line\n";
    }
    return str;
}

bool Put(OutputStream& out, int b)
{
    out.Buffer().Append(Batch(b));
    return out.Flush(kLines);
}

// The record numbers of the lines in str, checked to rise.
size_t CountRising(const std::string& str)
{
    size_t n = 0;
    long lLast = -1;
    for (size_t at = 0; (at = str.find("record ", at)) != std::string::npos; ++at, ++n) {
        const long l = std::strtol(str.c_str() + at + 7, nullptr, 10);
        EXPECT_GT(l, lLast) << "out of order at line " << n;
        lLast = l;
    }
    return n;
}

TEST(OutputStream, EveryByteInOrderToAFileAndThroughTheWriterThread)
{
    constexpr int kBatches = 200;  // about 12 MiB: more than the queue holds
    std::string strWant;
    for (int b = 0; b < kBatches; ++b) {
        strWant += Batch(b);
    }
    {
        SCOPED_TRACE("pipe");
        PipeReader reader;
        reader.Go();
        OutputStream out;
        out.Use(reader.WriteEnd());
        for (int b = 0; b < kBatches; ++b) {
            ASSERT_TRUE(Put(out, b));
        }
        EXPECT_TRUE(out.Finish());
        EXPECT_EQ(0u, out.Dropped());
        EXPECT_TRUE(reader.All() == strWant)
            << reader.All().size() << " bytes, not " << strWant.size();
    }
    {
        SCOPED_TRACE("file");
        FILE* pFile = std::tmpfile();
        ASSERT_NE(nullptr, pFile);
        OutputStream out;
        out.Use(fileno(pFile));
        for (int b = 0; b < kBatches; ++b) {
            ASSERT_TRUE(Put(out, b));
        }
        EXPECT_TRUE(out.Finish());
        std::string strGot(strWant.size() + 1, '\0');
        ASSERT_EQ(0, std::fseek(pFile, 0, SEEK_SET));
        strGot.resize(std::fread(&strGot[0], 1, strGot.size(), pFile));
        EXPECT_TRUE(strGot == strWant) << strGot.size() << " bytes, not " << strWant.size();
        std::fclose(pFile);
    }
}

TEST(OutputStream, AReaderThatPausesCostsCountedRecordsOnly)
{
    // More than the pipe and the queue hold together, while nobody reads.
    const int nBatches =
        static_cast<int>((OutputStream::kQueueBytes + OutputStream::kPipeBytes) / Batch(0).size()) +
        40;
    PipeReader reader;
    OutputStream out;
    out.Use(reader.WriteEnd());
    for (int b = 0; b < nBatches; ++b) {
        ASSERT_TRUE(Put(out, b));  // never waits for the reader
    }
    reader.Go();
    EXPECT_TRUE(out.Finish());
    const uint64_t ullWritten = CountRising(reader.All());
    EXPECT_GT(out.Dropped(), 0u);
    EXPECT_EQ(static_cast<uint64_t>(nBatches) * kLines, ullWritten + out.Dropped());
    EXPECT_EQ(out.Dropped(), out.TakeUnreported());
    EXPECT_EQ(0u, out.TakeUnreported());
}

TEST(OutputStream, AReaderThatLeavesEndsTheOutputQuietly)
{
    std::signal(SIGPIPE, SIG_IGN);
    PipeReader reader;
    reader.CloseReadEnd();
    OutputStream out;
    out.Use(reader.WriteEnd());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int b = 0; Put(out, b) && std::chrono::steady_clock::now() < deadline; ++b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(OutputStream::State::kClosed, out.GetState());
    EXPECT_FALSE(out.Flush(0));
    out.Finish();
    EXPECT_EQ("", out.Error());
}

TEST(OutputStream, AStopGivesUpOnAReaderThatNeverReads)
{
    movra_cli::InstallStopSignals();
    PipeReader reader;  // never let go until the end
    OutputStream out;
    out.Use(reader.WriteEnd());
    const int nBatches = static_cast<int>(OutputStream::kPipeBytes / Batch(0).size()) + 20;
    for (int b = 0; b < nBatches; ++b) {
        ASSERT_TRUE(Put(out, b));
    }
    std::raise(SIGTERM);  // as Ctrl-C would, to this (the polling) thread
    ASSERT_EQ(SIGTERM, movra_cli::StopSignal());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(out.Finish());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_GT(out.Dropped(), 0u);
    reader.Go();
    EXPECT_EQ(static_cast<uint64_t>(nBatches) * kLines, CountRising(reader.All()) + out.Dropped());
}

// A kept document of nAnswerLines lines, several MiB, after the records.
constexpr int kAnswerLines = 30000;
std::string AnswerLine(int i)
{
    return "answer " + std::to_string(i) +
           " {\"count_by\":\"comm\",\"counts\":[{\"value\":\"x\",\"count\":" +
           std::string(100, '7') + "}]}\n";
}

void PutAnswers(OutputStream& out)
{
    out.Keep(true);
    for (int i = 0; i < kAnswerLines; ++i) {
        out.Buffer().Append(AnswerLine(i));
        if (out.Full()) {
            out.Flush();
        }
    }
    out.Keep(false);
}

// Every line is whole: a record's or an answer's, as written.  Returns
// the answer lines, in order.
std::vector<int> WholeLines(const std::string& str, size_t& nRecords)
{
    std::vector<int> answers;
    nRecords = 0;
    EXPECT_TRUE(str.empty() || str.back() == '\n') << "the stream ends inside a line";
    size_t at = 0;
    for (size_t nEol; (nEol = str.find('\n', at)) != std::string::npos; at = nEol + 1) {
        const std::string strLine = str.substr(at, nEol + 1 - at);
        if (strLine.rfind("answer ", 0) == 0) {
            const int n = std::atoi(strLine.c_str() + 7);
            EXPECT_EQ(AnswerLine(n), strLine);
            answers.push_back(n);
        } else {
            const long l = std::strtol(strLine.c_str() + 7, nullptr, 10);
            EXPECT_EQ("record " + std::to_string(l) + " of the run, padded to a typical line\n",
                      strLine);
            ++nRecords;
        }
    }
    return answers;
}

// Records beyond what the pipe and the queue hold, then the answers; the
// reader pauses past the stop's grace, then reads: records are dropped and
// counted, the answers arrive whole, every line of them.
TEST(OutputStream, KeptLinesOutwaitAPausedReader)
{
    PipeReader reader;
    OutputStream out;
    out.Use(reader.WriteEnd());
    const int nBatches =
        static_cast<int>((OutputStream::kQueueBytes + OutputStream::kPipeBytes) / Batch(0).size()) +
        40;
    for (int b = 0; b < nBatches; ++b) {
        ASSERT_TRUE(Put(out, b));
    }
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        reader.Go();
    });
    PutAnswers(out);  // waits for no one
    EXPECT_TRUE(out.Finish());
    late.join();
    EXPECT_EQ(0u, out.KeptUnwritten());
    size_t nRecords = 0;
    const std::vector<int> answers = WholeLines(reader.All(), nRecords);
    ASSERT_EQ(static_cast<size_t>(kAnswerLines), answers.size());
    for (int i = 0; i < kAnswerLines; ++i) {
        ASSERT_EQ(i, answers[i]);
    }
    EXPECT_GT(out.Dropped(), 0u);
    EXPECT_EQ(static_cast<uint64_t>(nBatches) * kLines, nRecords + out.Dropped());
}

// A reader that never reads: a second stop gives up on the answers too,
// says how much was not written, and what did go out is whole lines.
TEST(OutputStream, ASecondStopGivesUpOnKeptLinesAtALine)
{
    movra_cli::InstallStopSignals();
    PipeReader reader;  // never let go until the end
    OutputStream out;
    out.Use(reader.WriteEnd());
    const int nBatches = static_cast<int>(OutputStream::kPipeBytes / Batch(0).size()) + 20;
    for (int b = 0; b < nBatches; ++b) {
        ASSERT_TRUE(Put(out, b));
    }
    PutAnswers(out);
    std::raise(SIGTERM);  // the first stop, which ended the run
    std::thread again([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kill(getpid(), SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(out.Finish());
    again.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_GT(out.KeptUnwritten(), 0u);
    reader.Go();
    size_t nRecords = 0;
    const std::vector<int> answers = WholeLines(reader.All(), nRecords);
    EXPECT_EQ(static_cast<uint64_t>(nBatches) * kLines, nRecords + out.Dropped());
    EXPECT_LT(answers.size(), static_cast<size_t>(kAnswerLines));
}

}  // namespace
