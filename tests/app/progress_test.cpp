// Long work without the screen says how far it has come on standard error when that is a
// terminal (one line rewritten in place, cleared before the run ends) and writes nothing there
// when it is not.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string err;
};

class ProgressOfModes : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tv-progress-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        top_ = tmpl;
        fs::create_directory(top_ / "data");
        for (const char* d : {"into1", "into2", "restored1", "restored2"})
            fs::create_directory(top_ / d);
        ASSERT_EQ(plain("--demo").status, 0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(top_, ec);
    }
    std::string command(const std::string& args) const {
        return "cd '" + (top_ / "data").string() + "' && exec '" TV_BINARY "' " + args +
               " >/dev/null";
    }
    // Standard error to a file.
    Ran plain(const std::string& args) {
        const fs::path err = top_ / "err";
        Ran r;
        const int raw = std::system((command(args) + " 2>'" + err.string() + "'").c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(err, std::ios::binary);
        r.err.assign(std::istreambuf_iterator<char>(in), {});
        return r;
    }
    // Standard error (and input) on a pseudo-terminal.
    Ran onTerminal(const std::string& args) {
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        Ran r;
        if (pid < 0) return r;
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command(args).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        char buf[4096];
        for (;;) {  // until the other side is closed (EIO) with the child's end
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) r.err.append(buf, static_cast<std::size_t>(n));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        ::close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    fs::path top_;
};

TEST_F(ProgressOfModes, OneLineOnATerminalAndNothingElsewhere) {
    // In this order: the import reads the export's file, the restore the backup's.  {n} is
    // the run: 1 on the terminal, 2 not.
    const struct {
        const char* args;
        const char* line;  // how the progress line starts
    } modes[] = {
        {"--check", "checking QTPROD.DAT: 0 of 30 (0%)"},
        {"--rebuild", "rebuilding QTPROD.DAT: 0 of 30 (0%)"},
        {"--export products ../p{n}.csv", "products: 1 of 30 (3%)"},
        {"--data ../into{n} --import products ../p1.csv", "products, lines checked: 2"},
        {"--backup ../b{n}.tar.zst", "backup, MiB: 0"},
        {"--data ../restored{n} --restore ../b1.tar.zst", "restore, MiB: 0"},
        {"--print price-list --printer ../list{n}.txt", "printing price-list: 1 of 30 (3%)"},
    };
    const auto run = [](std::string args, char n) {
        if (const auto at = args.find("{n}"); at != std::string::npos)
            args.replace(at, 3, std::string(1, n));
        return args;
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.args);
        const Ran tty = onTerminal(run(m.args, '1'));
        EXPECT_EQ(tty.status, 0) << tty.err;
        ASSERT_EQ(tty.err.rfind(std::string("\r") + m.line, 0), 0u) << tty.err;
        EXPECT_EQ(tty.err.find('\n'), std::string::npos) << tty.err;
        // The last line drawn, cleared: blanks over it and the cursor back at its start.
        const std::size_t last = tty.err.rfind('\r', tty.err.size() - 2);
        ASSERT_NE(last, std::string::npos);
        const std::string blanks = tty.err.substr(last + 1, tty.err.size() - last - 2);
        EXPECT_FALSE(blanks.empty());
        EXPECT_EQ(blanks.find_first_not_of(' '), std::string::npos) << tty.err;
        EXPECT_EQ(tty.err.back(), '\r');

        const Ran file = plain(run(m.args, '2'));
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(file.err, "");
    }
}

}  // namespace
