// The demo program as a child process on a pseudo-terminal: every byte it writes to the
// terminal is kept, its standard error is read apart, and it can be sent keys and signals at
// any moment of its run, its shutdown included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Child {
  public:
    // Runs `program` on a new 80x25 pseudo-terminal with `environment` (NAME=value words; a
    // word NAME= alone removes NAME) added to the test's own.
    explicit Child(const std::vector<std::string>& environment, const char* program = TV_TERMDEMO) {
        int errPipe[2];
        if (pipe2(errPipe, O_CLOEXEC) != 0) return;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            dup2(errPipe[1], 2);
            for (const std::string& e : environment) {
                const std::size_t eq = e.find('=');
                if (eq + 1 == e.size())
                    unsetenv(e.substr(0, eq).c_str());
                else
                    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(errPipe[1]);
        err_ = errPipe[0];
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (err_ >= 0) close(err_);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void type(const std::string& bytes) const {
        if (write(master_, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "write to the pty";
    }
    // Takes in what the child wrote, waiting up to `ms` for the first of it.
    void take(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[8192];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) out_.append(buf, static_cast<std::size_t>(n));
    }
    // Reads the output until `needle` has come after the first `from` bytes (a few seconds at
    // most).
    bool waitFor(const std::string& needle, std::size_t from = 0) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (out_.find(needle, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until || ended()) return false;
            take(20);
        }
        return true;
    }
    // Whether the child has ended (and its status is then taken).
    bool ended() {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return ended_;
    }
    // Waits for the end, reading the output meanwhile; false after half a minute.
    bool waitEnd() {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!ended()) {
            if (std::chrono::steady_clock::now() > until) return false;
            take(10);
        }
        for (int i = 0; i < 5; ++i) take(0);  // what is still in the pty
        return true;
    }
    int status() const { return status_; }
    // Where a child that has not ended is: its state, what it waits in, its system call and
    // its kernel stack, for the message of a test that gave up waiting.
    std::string whereItIs() const {
        std::string where;
        for (const char* part : {"stat", "wchan", "syscall", "stack"}) {
            std::ifstream in("/proc/" + std::to_string(pid_) + "/" + part);
            std::stringstream text;
            text << in.rdbuf();
            where += std::string(part) + ": " + text.str() + "\n";
        }
        return where;
    }
    const std::string& output() const { return out_; }
    std::string errors() const {
        std::string e;
        char buf[1024];
        for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;)
            e.append(buf, static_cast<std::size_t>(n));
        return e;
    }
    // The terminal's modes as the child left them (the master side reports the slave's).
    termios modes() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1, err_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string out_;
};

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// A terminal type that cannot carry the screen is refused with one line on standard error and
// exit status 1, before anything is sent to the terminal.
TEST(ChildOpen, UnusableTerminalTypesAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"TERM=dumb", "the terminal type \"dumb\" cannot move the cursor"},
        {"TERM=no-such-terminal", "unknown terminal type \"no-such-terminal\""},
        {"TERM=", "no terminal type (TERM is not set)"},
        {"TERM=vt\x1b[2J", "unknown terminal type \"vt?[2J\""},  // shown, not obeyed
    };
    for (const auto& [environment, message] : cases) {
        SCOPED_TRACE(environment);
        Child child({environment, "LC_ALL=C.UTF-8"});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.waitEnd());
        EXPECT_EQ(describe(child.status()), "exit status 1");
        EXPECT_EQ(child.errors(), std::string("tallivora-termdemo: ") + message + "\n");
        EXPECT_EQ(child.output(), "");
    }
}

// Terminal types whose strings carry padding (vt100: "$<2>" after each rendition, "$<5>"
// after a cursor move; vt220: "$<2>" and "$<4>" on the line-drawing set): the padding goes
// out as ncurses' tputs gives it, never as text, when the screen is drawn, scrolled, given
// back at a stop and taken again, and at the end.
TEST(ChildOutput, PaddingIsNeverSentAsText) {
    for (const char* type : {"vt100", "vt220"}) {
        SCOPED_TRACE(type);
        Child child({std::string("TERM=") + type, "LC_ALL=C"});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.waitFor("Ctrl-Q ends.")) << child.output();
        child.type("ab\r");  // the field completes: the earlier keys scroll down a line
        ASSERT_TRUE(child.waitFor("97")) << child.output();
        // here nothing can continue a stopped program, so the stop is dropped at once and
        // the terminal taken back: the whole screen is drawn again
        const std::size_t before = child.output().size();
        kill(child.pid(), SIGTSTP);
        ASSERT_TRUE(child.waitFor("Ctrl-Q ends.", before)) << child.output();
        child.type("\x11");
        ASSERT_TRUE(child.waitEnd());
        EXPECT_EQ(describe(child.status()), "exit status 0");
        const std::string& out = child.output();
        EXPECT_EQ(out.find("$<"), std::string::npos) << out;
        EXPECT_NE(out.find("\x1b[7m"), std::string::npos);  // reverse video was drawn
    }
}

// Ctrl-Q ends the demo; while it shuts down, Ctrl-Z keeps coming from the keyboard (on a
// terminal given back, the line discipline turns it into SIGTSTP) or a signal is sent over
// and over.  Whatever comes, the demo ends normally (or by the termination signal sent) with
// the terminal restored, never by a fault.
TEST(ChildShutdown, NoSignalDuringShutdownCrashesIt) {
    struct Case {
        const char* name;
        int sig;  // 0: Ctrl-Z typed
    };
    const Case cases[] = {{"Ctrl-Z typed", 0},    {"SIGTSTP", SIGTSTP}, {"SIGCONT", SIGCONT},
                          {"SIGWINCH", SIGWINCH}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                          {"SIGINT", SIGINT}};
    for (const Case& c : cases) {
        for (int run = 0; run < 30; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            std::vector<std::string> environment = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
            // (in a sanitizer build, the leak check at exit stops the process's threads with
            // ptrace and never gets done while SIGCONT keeps coming, whatever the program)
            if (c.sig == SIGCONT) environment.push_back("ASAN_OPTIONS=detect_leaks=0");
            Child child(environment);
            ASSERT_TRUE(child.started());
            ASSERT_TRUE(child.waitFor("Ctrl-Q ends.")) << child.output();
            child.type("\x11");  // Ctrl-Q
            // from here on, as fast as they can go, until the demo has ended.  A SIGTSTP gives
            // the terminal back for a moment, and a Ctrl-Q that comes in then is the line
            // discipline's (a start of output), not the demo's: so it is typed again now and
            // then, and once more when the signals stop.
            for (int i = 0; i < 20000 && !child.ended(); ++i) {
                if (c.sig)
                    kill(child.pid(), c.sig);
                else
                    child.type("\x1a");
                if (c.sig && i % 64 == 63) child.type("\x11");
                child.take(0);
            }
            if (c.sig && !child.ended()) child.type("\x11");
            ASSERT_TRUE(child.waitEnd()) << child.whereItIs();
            const int st = child.status();
            const bool sound =
                (WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 128 + c.sig)) ||
                (WIFSIGNALED(st) && c.sig && WTERMSIG(st) == c.sig);
            EXPECT_TRUE(sound) << describe(st);
            const termios t = child.modes();
            EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG));
            if (!sound) break;
        }
    }
}

}  // namespace
