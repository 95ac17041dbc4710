#include "core/log_route.h"

#include <bpf/libbpf.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <vector>

namespace movra::core {
namespace {

thread_local Log* t_pLog = nullptr;
thread_local std::vector<std::string>* t_pTap = nullptr;
thread_local LogHold* t_pHold = nullptr;

void SplitLines(const std::string& strText, const std::function<void(const std::string&)>& pfnLine)
{
    // "a\n\nb\n" gives "a", "" and "b": an empty line in the middle is kept, the closing newline
    // adds none.
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strText.size();
        }
        pfnLine(strText.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
}

std::mutex g_mutex;
int g_nScopes = 0;  // under g_mutex
std::atomic<libbpf_print_fn_t> g_pfnSaved{nullptr};

int Router(enum libbpf_print_level level, const char* pszFormat, va_list args)
{
    Log* pLog = t_pLog;
    if (pLog == nullptr) {
        const libbpf_print_fn_t pfn = g_pfnSaved.load();
        return pfn != nullptr ? pfn(level, pszFormat, args) : 0;
    }
    // libbpf's own printer leaves debug out unless asked; so does this.
    if (level == LIBBPF_DEBUG) {
        return 0;
    }
    va_list copy;
    // Measuring consumes a va_list, so it runs on a copy and args stays fresh for the real pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (n <= 0) {
        return n;
    }
    // One byte more for the terminating NUL, which strText leaves out.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), pszFormat, args);
    const std::string strText(buf.data(), static_cast<size_t>(n));
    if (t_pTap != nullptr) {
        SplitLines(strText, [](const std::string& strLine) { t_pTap->push_back(strLine); });
    }
    pLog->WriteText(strText);
    return n;
}

}  // namespace

void Log::Write(const std::string& strLine)
{
    if (!m_fn) {
        return;
    }
    for (LogHold* pHold = t_pHold; pHold != nullptr; pHold = pHold->m_pOuter) {
        if (pHold->m_pLog.get() == this) {
            pHold->m_vecLines.push_back(strLine);
            return;
        }
    }
    Call(strLine);
}

void Log::Call(const std::string& strLine)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_fn(strLine);
}

LogHold::LogHold(std::shared_ptr<Log> pLog) : m_pLog(std::move(pLog)), m_pOuter(t_pHold)
{
    t_pHold = this;
}

LogHold::~LogHold()
{
    End();
}

void LogHold::End()
{
    if (!m_bActive) {
        return;
    }
    m_bActive = false;
    // Holds end in the order they began, on the thread that made them.
    t_pHold = m_pOuter;
}

void LogHold::Deliver()
{
    End();
    std::exception_ptr pFirst;
    for (const std::string& strLine : m_vecLines) {
        try {
            m_pLog->Call(strLine);
        } catch (...) {
            if (!pFirst) {
                pFirst = std::current_exception();
            }
        }
    }
    m_vecLines.clear();
    if (pFirst) {
        std::rethrow_exception(pFirst);
    }
}

void LogHold::DeliverQuietly() noexcept
{
    try {
        Deliver();
    } catch (...) {
        // Stop() and the destructor let nothing out.
    }
}

void Log::WriteText(const std::string& strText)
{
    SplitLines(strText, [this](const std::string& strLine) { Write(strLine); });
}

LogTap::LogTap(std::vector<std::string>& vecInto) : m_pOuter(t_pTap)
{
    t_pTap = &vecInto;
}

LogTap::~LogTap()
{
    t_pTap = m_pOuter;
}

LogScope::LogScope(Log* pLog) : m_pOuter(t_pLog)
{
    t_pLog = pLog;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_nScopes++ == 0) {
        g_pfnSaved = libbpf_set_print(Router);
    }
}

LogScope::~LogScope()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (--g_nScopes == 0) {
            const libbpf_print_fn_t pfnNow = libbpf_set_print(g_pfnSaved.load());
            // Set by someone else meanwhile: theirs stays.
            if (pfnNow != Router) {
                libbpf_set_print(pfnNow);
            }
        }
    }
    t_pLog = m_pOuter;
}

}  // namespace movra::core
