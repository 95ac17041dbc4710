// libbpf has one print callback per process.  A LogScope puts the router in
// place for the length of a call into libbpf and points the calling
// thread's messages at one log; messages of other threads meanwhile go to
// the callback that was in place before.  When the last scope ends, that
// callback is put back, unless someone replaced the router in between.
#ifndef MOVRAEBPF_CORE_LOG_ROUTE_H
#define MOVRAEBPF_CORE_LOG_ROUTE_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace movra::core {

// Where one instance's lines go, one at a time whichever thread writes.
class Log {
public:
    explicit Log(std::function<void(const std::string&)> fn = {}) : m_fn(std::move(fn)) {}
    void Write(const std::string& strLine);
    // Splits text into lines, without their newlines.
    void WriteText(const std::string& strText);

private:
    std::function<void(const std::string&)> m_fn;
    std::mutex m_mutex;
};

class LogScope {
public:
    explicit LogScope(Log* pLog);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    Log* m_pOuter;
};

// While alive, the lines libbpf prints on this thread inside a LogScope are
// also kept in vecInto, for the core to read what libbpf would not return.
class LogTap {
public:
    explicit LogTap(std::vector<std::string>& vecInto);
    ~LogTap();
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

private:
    std::vector<std::string>* m_pOuter;
};

}  // namespace movra::core

#endif
