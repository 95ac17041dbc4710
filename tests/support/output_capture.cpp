/*
 * Points descriptors 1 and 2 at temporary files while a capture is alive, then puts the saved
 * descriptors back and reads the files into strings. The first call of Finish does that work,
 * whether it comes from Out, Err, RunInProcess or the destructor. Captures may nest if the inner
 * one ends first; the two globals keep the outermost capture's saved descriptors, so failures and
 * fatal errors reach the real output from any depth.
 */
#include "output_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace movra_test {
namespace {

// Where the process's output went before the outermost capture began; -1
// while nothing is captured.
int g_nRealOut = -1;
int g_nRealErr = -1;

// Resumes after a short write and retries when a signal interrupts; any other error, or a write of
// zero bytes, ends the loop and drops the rest.
void WriteAll(int fd, const std::string& s)
{
    std::size_t nDone = 0;
    while (nDone < s.size()) {
        const ssize_t n = write(fd, s.data() + nDone, s.size() - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        nDone += static_cast<std::size_t>(n);
    }
}

// The capture itself cannot go on: says why where it will be seen, then stops.
[[noreturn]] void Broken(const char* pszWhat)
{
    // The message is built before anything is written, since a write could change errno.
    const std::string strWhy =
        std::string("output capture: ") + pszWhat + ": " + std::strerror(errno) + "\n";
    WriteAll(g_nRealErr >= 0 ? g_nRealErr : STDERR_FILENO, strWhy);
    std::abort();
}

int Dup(int fd, const char* pszWhat)
{
    const int nCopy = dup(fd);
    if (nCopy < 0) {
        Broken(pszWhat);
    }
    return nCopy;
}

void Dup2(int fdFrom, int fdTo, const char* pszWhat)
{
    if (dup2(fdFrom, fdTo) < 0) {
        Broken(pszWhat);
    }
}

int TempFile()
{
    char szPath[] = "/tmp/movra-capture-XXXXXX";
    int fd = mkstemp(szPath);
    if (fd < 0) {
        Broken("mkstemp");
    }
    // The name goes at once, but the file lives until its descriptor is closed, so even an abort
    // leaves nothing in /tmp.
    unlink(szPath);
    return fd;
}

// GoogleTest prints a failure on stdout the moment it happens; inside a
// capture that text would land in the capture and be thrown away with it,
// leaving a failed test with no reason.  This writes it where the output
// went before.
class FailureEcho : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (g_nRealOut < 0 || !result.failed()) {
            return;
        }
        std::ostringstream os;
        os << (result.file_name() != nullptr ? result.file_name() : "unknown file") << ":"
           << result.line_number() << ": Failure (while output was captured)\n"
           << result.message() << "\n";
        WriteAll(g_nRealOut, os.str());
    }
};

// The static's initializer runs once per process, so later captures add no second listener and a
// failure is echoed once. GoogleTest owns the appended listener and deletes it.
void EchoFailuresOnce()
{
    static const bool bAdded = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new FailureEcho);
        return true;
    }();
    (void)bAdded;
}

std::string ReadAll(int fd)
{
    std::string s;
    char buf[4096];
    // The descriptor shares its file offset with the copy that was written through, so it stands
    // at the end of the text and a read without rewinding would return nothing.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        Broken("rewinding what was captured");
    }
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    if (n < 0) {
        Broken("reading what was captured");
    }
    return s;
}

}  // namespace

OutputCapture::OutputCapture()
{
    EchoFailuresOnce();
    // Text still buffered from before the capture must leave now, or it would be flushed into the
    // capture file later.
    std::fflush(stdout);
    std::fflush(stderr);
    m_nSavedOut = Dup(STDOUT_FILENO, "saving stdout");
    m_nSavedErr = Dup(STDERR_FILENO, "saving stderr");
    m_nOutFile = TempFile();
    m_nErrFile = TempFile();
    // A nested capture saves the outer one's file, not the real output, so it leaves the globals
    // alone. They are set before the redirection so that a failure there is still reported on the
    // real stderr.
    if (g_nRealOut < 0) {
        g_nRealOut = m_nSavedOut;
        g_nRealErr = m_nSavedErr;
        m_bOutermost = true;
    }
    Dup2(m_nOutFile, STDOUT_FILENO, "redirecting stdout");
    Dup2(m_nErrFile, STDERR_FILENO, "redirecting stderr");
}

OutputCapture::~OutputCapture()
{
    Finish();
}

void OutputCapture::Finish()
{
    if (m_bDone) {
        return;
    }
    m_bDone = true;
    // Buffered text belongs to the capture, so it is flushed while descriptors 1 and 2 still lead
    // to the files.
    std::fflush(stdout);
    std::fflush(stderr);
    Dup2(m_nSavedOut, STDOUT_FILENO, "restoring stdout");
    Dup2(m_nSavedErr, STDERR_FILENO, "restoring stderr");
    // The globals hold the same descriptor numbers that are closed just below, so they are reset
    // first.
    if (m_bOutermost) {
        g_nRealOut = -1;
        g_nRealErr = -1;
    }
    close(m_nSavedOut);
    close(m_nSavedErr);
    m_strOut = ReadAll(m_nOutFile);
    m_strErr = ReadAll(m_nErrFile);
    close(m_nOutFile);
    close(m_nErrFile);
}

const std::string& OutputCapture::Out()
{
    Finish();
    return m_strOut;
}

const std::string& OutputCapture::Err()
{
    Finish();
    return m_strErr;
}

std::string OutputCapture::ErrWithoutLibbpf()
{
    return WithoutLibbpfLines(Err());
}

std::string WithoutLibbpfLines(const std::string& strErr)
{
    std::istringstream in(strErr);
    std::string strLine, strKept;
    bool bInLog = false;
    while (std::getline(in, strLine)) {
        if (strLine.find("-- BEGIN PROG LOAD LOG --") != std::string::npos) {
            bInLog = true;
        }
        // Decided after the BEGIN test and before the END test, so both marker lines are dropped
        // along with what lies between them.
        bool bDrop = bInLog || strLine.rfind("libbpf: ", 0) == 0;
        if (strLine.find("-- END PROG LOAD LOG --") != std::string::npos) {
            bInLog = false;
        }
        if (!bDrop) {
            strKept += strLine;
            // getline reaches end of file on a line only when it has no newline, so "a\nb" comes
            // back without one added.
            if (!in.eof()) {
                strKept += '\n';
            }
        }
    }
    return strKept;
}

CommandResult RunInProcess(int (*pfnMain)(int, char**), const char* pszCommand,
                           std::vector<std::string> vecArgs)
{
    // The command goes in before any pointer is taken, because an insertion moves the strings and
    // may reallocate them.
    vecArgs.insert(vecArgs.begin(), pszCommand);
    std::vector<char*> vecArgv;
    for (std::string& s : vecArgs) {
        vecArgv.push_back(&s[0]);
    }
    vecArgv.push_back(nullptr);
    OutputCapture cap;
    const int nRc = pfnMain(static_cast<int>(vecArgs.size()), vecArgv.data());
    cap.Finish();
    return {nRc, cap.Out(), cap.Err()};
}

}  // namespace movra_test
