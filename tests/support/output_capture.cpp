#include "output_capture.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace movra_test {
namespace {

int TempFile()
{
    char szPath[] = "/tmp/movra-capture-XXXXXX";
    int fd = mkstemp(szPath);
    if (fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    unlink(szPath);
    return fd;
}

std::string ReadAll(int fd)
{
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

}  // namespace

OutputCapture::OutputCapture()
{
    std::fflush(stdout);
    std::fflush(stderr);
    m_nSavedOut = dup(STDOUT_FILENO);
    m_nSavedErr = dup(STDERR_FILENO);
    m_nOutFile = TempFile();
    m_nErrFile = TempFile();
    dup2(m_nOutFile, STDOUT_FILENO);
    dup2(m_nErrFile, STDERR_FILENO);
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
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(m_nSavedOut, STDOUT_FILENO);
    dup2(m_nSavedErr, STDERR_FILENO);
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
        bool bDrop = bInLog || strLine.rfind("libbpf: ", 0) == 0;
        if (strLine.find("-- END PROG LOAD LOG --") != std::string::npos) {
            bInLog = false;
        }
        if (!bDrop) {
            strKept += strLine;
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
