// libbpf has one print callback per process.  A LogScope puts the router in
// place for the length of a call into libbpf and points the calling
// thread's messages at one log; messages of other threads meanwhile go to
// the callback that was in place before.  When the last scope ends, that
// callback is put back, unless someone replaced the router in between.
#ifndef MOVRAEBPF_CORE_LOG_ROUTE_H
#define MOVRAEBPF_CORE_LOG_ROUTE_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace movra::core {

// Where one instance's lines go, one at a time whichever thread writes.
// Inside a LogHold on the writing thread a line waits for the hold's
// Deliver(): the host's callback then runs with none of the instance's
// locks held, and never from inside libbpf, which an exception cannot
// cross.
class Log {
public:
    explicit Log(std::function<void(const std::string&)> fn = {}) : m_fn(std::move(fn)) {}
    void Write(const std::string& strLine);
    // Splits text into lines, without their newlines.
    void WriteText(const std::string& strText);

private:
    friend class LogHold;
    void Call(const std::string& strLine);

    std::function<void(const std::string&)> m_fn;
    // Recursive: a callback may call its instance again, which logs.
    std::recursive_mutex m_mutex;
};

// Keeps this thread's lines for pLog until Deliver().  What is never
// delivered (an exception on the way out) is dropped.
class LogHold {
public:
    explicit LogHold(std::shared_ptr<Log> pLog);
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

    // Hands the lines kept so far to the callback, each once, and ends the
    // hold.  A line whose callback throws counts as told; the rest are
    // still told, and the first exception is thrown at the end.
    void Deliver();
    // As Deliver(), but the callback's exceptions are dropped.
    void DeliverQuietly() noexcept;

private:
    friend class Log;
    void End();

    std::shared_ptr<Log> m_pLog;  // kept alive: a callback may restart its instance
    std::vector<std::string> m_vecLines;
    LogHold* m_pOuter;
    bool m_bActive = true;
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
