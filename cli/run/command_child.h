// The command of `run -c CMD`: forked before any probe is on, held on a
// pipe until every probe is, then exec'd, so that none of its calls are
// missed; its pid is what the uprobes are filtered to.  It leads a process
// group of its own.
#ifndef MOVRA_CLI_COMMAND_CHILD_H
#define MOVRA_CLI_COMMAND_CHILD_H

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace movra_cli {

class CommandChild {
public:
    CommandChild() = default;
    ~CommandChild();  // a child never released exits without running; one still running is stopped
    CommandChild(const CommandChild&) = delete;
    CommandChild& operator=(const CommandChild&) = delete;

    // Forks the child, which waits.  With bStdoutToStderr its standard
    // output is our standard error (json mode keeps stdout for records).
    bool Start(const std::vector<std::string>& vecArgv, bool bStdoutToStderr,
               std::string& strError);
    // Lets it exec; false (with strError) when the exec failed.
    bool Release(std::string& strError);
    // Reaps it if it has exited; true once it has.
    bool Exited();
    // Ends the command's process group, the command and whatever it
    // started, and the processes in others (those it started that left its
    // group), and reaps the command: SIGTERM, then SIGKILL to what is still
    // there 2 s later.  For a run that ends first: a command that ended by
    // itself is left to its own, and so is what it left running.
    void Stop(const std::vector<pid_t>& others = {});
    // The exit status to pass on: its own, or 128 + the signal that ended it.
    int ExitStatus() const;
    // "exited with status 3", "was killed by signal 9 (Killed)".
    std::string Describe() const;

    pid_t Pid() const { return m_pid; }

private:
    // No process is left in its group, and none of others runs.
    bool AllGone(const std::vector<pid_t>& others) const;
    // While it runs, its group is the terminal's foreground (it may read
    // it, and the terminal's signals reach it), when ours was.
    void GiveTerminal();
    void TakeTerminal();

    std::string m_strName;  // as the user wrote it, for messages
    pid_t m_pid = -1;
    int m_nGo = -1;       // write end: one byte releases the child
    int m_nExecErr = -1;  // read end: the exec's errno, or EOF once it ran
    int m_nStatus = 0;
    bool m_bReaped = false;
    int m_nTerminal = -1;        // the terminal given to its group, until taken back
    struct sigaction m_ttou {};  // SIGTTOU's action before, ignored meanwhile
};

// argv[0] as execvp would find it; "" with strError when it cannot be run.
std::string FindProgram(const std::string& strName, std::string& strError);

}  // namespace movra_cli

#endif
