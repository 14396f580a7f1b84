// A private PostgreSQL server for a test program: made with initdb in a temporary folder and
// started with pg_ctl on a Unix socket of its own (no TCP port), once per program on first use,
// stopped when the program ends.  Each test takes a database of its own.  As root the server
// runs as the postgres user, which initdb requires.
//
// Without the server's binaries the tests skip, except in CI (CI set), where they must be there.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tv::testing {

class PgServer {
  public:
    // The program's server, started when first asked for; null when the binaries are absent.
    static PgServer* get() {
        static PgServer* server = [] {
            auto* s = new PgServer;
            if (!s->start()) {
                delete s;
                return static_cast<PgServer*>(nullptr);
            }
            // Only the program that started it stops it, not a child forked from it.
            static const pid_t owner = getpid();
            std::atexit([] {
                if (getpid() == owner) get()->stop(true);
            });
            return s;
        }();
        return server;
    }
    static std::string missingReason() { return reason(); }

    // The connection string of a new, empty database.
    std::string createDatabase() {
        static int n = 0;
        std::string name = "tv" + std::to_string(getpid()) + "_" + std::to_string(++n);
        exec("postgres", "CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0");
        return url(name);
    }
    // The connection string of one database for the whole test program, made on first use; the
    // tests that share it empty its tables as they start.
    std::string programDatabase() {
        static const std::string url = createDatabase();
        return url;
    }
    std::string url(const std::string& db) const {
        return "host=" + dir_ + "/sock user=tv dbname=" + db;
    }
    // Runs SQL on a database of the server as the test's own connection; the first value of
    // the result ("" when none).  A failure fails the test.
    std::string exec(const std::string& db, const std::string& sql) {
        PGconn* c = PQconnectdb(url(db).c_str());
        std::string out;
        if (PQstatus(c) != CONNECTION_OK) {
            ADD_FAILURE() << PQerrorMessage(c);
        } else {
            PGresult* r = PQexec(c, sql.c_str());
            ExecStatusType st = PQresultStatus(r);
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
                ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
            else if (PQntuples(r) > 0 && PQnfields(r) > 0)
                out = PQgetvalue(r, 0, 0);
            PQclear(r);
        }
        PQfinish(c);
        return out;
    }
    static std::string dbName(const std::string& url) {
        return url.substr(url.rfind("dbname=") + 7);
    }

    // Stops the server as a crash would (no shutdown checkpoint), or starts it again.
    void crash() { stop(false); }
    bool restart() {
        return pgCtl({"-D", dir_ + "/data", "-l", dir_ + "/log", "-o", options(), "-w", "start"});
    }

  private:
    static std::string& reason() {
        static std::string r;
        return r;
    }
    static std::string binDir() {
        std::string best;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            std::string b = e.path().string() + "/bin";
            if (access((b + "/initdb").c_str(), X_OK) == 0 &&
                access((b + "/pg_ctl").c_str(), X_OK) == 0 && (best.empty() || b > best))
                best = b;
        }
        return best;
    }
    std::string options() const {
        return "-k " + dir_ +
               "/sock -c listen_addresses='' -c fsync=off -c "
               "max_connections=40";
    }
    // Runs a server binary, as the postgres user when we are root; whether it succeeded.
    bool run(const std::string& prog, std::vector<std::string> args) {
        std::vector<std::string> argv;
        if (geteuid() == 0) argv = {"/usr/sbin/runuser", "-u", "postgres", "--"};
        argv.push_back(bin_ + "/" + prog);
        for (auto& a : args) argv.push_back(a);
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> cargv;
            for (auto& a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execv(cargv[0], cargv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    bool pgCtl(std::vector<std::string> args) { return run("pg_ctl", std::move(args)); }
    bool start() {
        bin_ = binDir();
        if (bin_.empty()) {
            reason() = "the PostgreSQL server binaries are not installed";
            return false;
        }
        char tmpl[] = "/tmp/tvpgXXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir_ = tmpl;
        std::filesystem::create_directory(dir_ + "/sock");
        chmod(dir_.c_str(), 0777);
        chmod((dir_ + "/sock").c_str(), 0777);
        if (!run("initdb", {"-D", dir_ + "/data", "-A", "trust", "-U", "tv", "-E", "UTF8",
                            "--locale=C", "--no-sync"})) {
            reason() = "initdb failed in " + dir_;
            return false;
        }
        if (!restart()) {
            reason() = "the server did not start; see " + dir_ + "/log";
            return false;
        }
        watch();
        return true;
    }
    // However the test program ends (a crash or a sanitizer's abort runs no atexit handler),
    // a watcher stops the server and removes its folder: it waits for the end of a pipe that
    // only the program holds open.
    void watch() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[1]);
            char c;
            while (read(fds[0], &c, 1) != 0) {
            }
            stop(true);
            _exit(0);
        }
        close(fds[0]);
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);  // not held by the programs the tests run
    }
    void stop(bool remove) {
        pgCtl({"-D", dir_ + "/data", "-m", "immediate", "-w", "stop"});
        if (remove) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    std::string bin_, dir_;
};

// The server for a test, or the test skips (outside CI) when there is none.
#define TV_NEED_PG_SERVER(server)                                                  \
    ::tv::testing::PgServer* server = ::tv::testing::PgServer::get();              \
    if (!server) {                                                                 \
        if (std::getenv("CI")) FAIL() << ::tv::testing::PgServer::missingReason(); \
        GTEST_SKIP() << ::tv::testing::PgServer::missingReason();                  \
    }

// Whether this run of a procedure test program keeps the records on a private server instead
// of the data folder: TV_TEST_STORE=database in the environment, as the test list sets it.
inline bool recordsOnDatabase() {
    const char* s = std::getenv("TV_TEST_STORE");
    return s && std::string(s) == "database";
}

}  // namespace tv::testing
