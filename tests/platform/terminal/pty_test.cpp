// The terminal backend on a pseudo-terminal: keys written to the master side come out of
// readKey(), and what the backend writes is read back from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/keys.h"
#include "platform/terminal/terminal.h"

namespace tv::term {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal of 80x25 and everything written to it.
class Pty {
  public:
    Pty() {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ok_ = openpty(&master_, &slave_, nullptr, nullptr, &ws) == 0;
        if (ok_) reader_ = std::thread([this] { drain(); });
    }
    ~Pty() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    bool ok() const { return ok_; }
    int slave() const { return slave_; }
    void type(const std::string& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything written so far, after the output has been still for a moment.
    std::string output() {
        std::size_t last = static_cast<std::size_t>(-1);
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (out_.size() == last) return out_;
                last = out_.size();
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    void hangUp() {
        stop_ = true;
        reader_.join();
        close(master_);
        master_ = -1;
    }

  private:
    void drain() {
        char buf[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return;
            std::lock_guard lock(mutex_);
            out_.append(buf, static_cast<std::size_t>(n));
        }
    }
    int master_ = -1, slave_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::string out_;
};

TEST(TerminalOpen, RefusesWhatIsNoTerminal) {
    std::string error;
    const int fd = ::open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(TerminalBackend::open({fd, fd, "xterm"}, &error), nullptr);
    EXPECT_EQ(error, "not a terminal");
    close(fd);

    Pty pty;
    ASSERT_TRUE(pty.ok());
    EXPECT_EQ(TerminalBackend::open({pty.slave(), pty.slave(), "no-such-terminal"}, &error),
              nullptr);
    EXPECT_EQ(error, "unknown terminal type \"no-such-terminal\"");
    // a type that cannot address the cursor would draw the screen as one long line
    EXPECT_EQ(TerminalBackend::open({pty.slave(), pty.slave(), "dumb"}, &error), nullptr);
    EXPECT_EQ(error, "the terminal type \"dumb\" cannot move the cursor");
    EXPECT_EQ(pty.output(), "");  // nothing was sent to the terminal
}

TEST(TerminalKeys, SequencesTheLoneEscPeekAndHangUp) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    auto term = TerminalBackend::open({pty.slave(), pty.slave(), "xterm-256color"});
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(term->peekKey(), 0);  // nothing waits

    pty.type("\x1b[1;5H\r\n");
    EXPECT_EQ(term->readKey(), key::CtrlHome);
    EXPECT_EQ(term->peekKey(), key::Enter);  // seen, not taken
    EXPECT_EQ(term->peekKey(), key::Enter);
    EXPECT_EQ(term->readKey(), key::Enter);
    EXPECT_EQ(term->readKey(), key::CtrlEnter);  // LF stays LF, CR stays CR

    // an ESC alone is Esc once the timeout has passed; the key after it is its own
    pty.type("\x1b");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(term->readKey(), key::Esc);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    pty.type("x\x11\x03");  // Ctrl-Q and Ctrl-C are keys, not flow control or a signal
    EXPECT_EQ(term->readKey(), 'x');
    EXPECT_EQ(term->readKey(), key::CtrlQ);
    EXPECT_EQ(term->readKey(), key::CtrlEsc);

    pty.type("\x1b[99~");  // unknown: dropped with the bell
    pty.type("y");
    EXPECT_EQ(term->readKey(), 'y');
    EXPECT_NE(pty.output().find('\a'), std::string::npos);

    pty.hangUp();
    EXPECT_EQ(term->readKey(), key::Closed);
    EXPECT_EQ(term->readKey(), key::Closed);
    EXPECT_TRUE(term->closed());
}

TEST(TerminalModes, KeyModesAskedForAndUndoneTerminalRestored) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
    auto term = TerminalBackend::open({pty.slave(), pty.slave(), "xterm-256color"});
    ASSERT_NE(term, nullptr);
    termios during{};
    tcgetattr(pty.slave(), &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_iflag & (ICRNL | IXON));
    const std::string start = pty.output();
    EXPECT_NE(start.find("\x1b[>4;1m"), std::string::npos);
    EXPECT_NE(start.find("\x1b[>1u"), std::string::npos);
    EXPECT_NE(start.find("\x1b[?1049h"), std::string::npos);  // the alternate screen

    term->shutdown();
    term->shutdown();  // twice is harmless
    const std::string all = pty.output();
    const std::size_t off = all.find("\x1b[>4;0m\x1b[<u");
    ASSERT_NE(off, std::string::npos);
    EXPECT_NE(all.find("\x1b[?1049l", off), std::string::npos);  // left after the modes
    termios after{};
    tcgetattr(pty.slave(), &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(term->readKey(), key::Closed);

    // and the terminal can be taken again
    auto again = TerminalBackend::open({pty.slave(), pty.slave(), "xterm-256color"});
    EXPECT_NE(again, nullptr);
}

}  // namespace
}  // namespace tv::term
