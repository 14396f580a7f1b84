// What tallivora --copy-to costs beside psql's \copy of the same rows.
//
//   build-release/bench/copy_to_bench [items]
//
// Starts a private PostgreSQL server (initdb in a temporary folder, pg_ctl) on 127.0.0.1 over
// TCP, fills a data folder's item file with N items (default 1,000,000: 50 to a quote), and
// times, median of 3 runs each, each into a new empty database:
//   - tallivora --copy-to URL: the copy in one transaction, verification included;
//   - psql -c "\copy ... FROM csv" into a table of the same columns without an index, then
//     SELECT count(*), of the CSV that tallivora --export items writes.
// Prints both and their ratio.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/records.h"
#include "platform/store/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// All five files are created in the data folder, though fillItems gives records only to QUO.
constexpr tv::FileId kFiles[] = {tv::FileId::QTP, tv::FileId::QUO, tv::FileId::QTN, tv::FileId::CUS,
                                 tv::FileId::CON};

// Runs a program (as the postgres user for the server's binaries when we are root), its
// output to OUT (or nowhere); whether it exited 0.
bool run(std::vector<std::string> argv, bool asServer, const std::string& out = "/dev/null") {
    // initdb and pg_ctl refuse to run as root, so under root the command is handed to runuser.
    // Programs called with asServer false stay with the current user.
    if (asServer && geteuid() == 0)
        argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> c;
        for (auto& a : argv) c.push_back(a.data());
        c.push_back(nullptr);
        // Only standard output is redirected; error messages still reach the bench's own stderr.
        // execv does no PATH search, so argv[0] must be a full path.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o >= 0) dup2(o, 1);
        execv(c[0], c.data());
        // Reached only when execv fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, and 127 makes run return false.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Picks the greatest path, compared as text, among folders holding an executable pg_ctl: with 15
// and 16 installed, 16 wins. With ec, a missing parent folder yields no entries instead of an
// exception, and the empty result makes start() fail.
std::string binDir() {
    std::string best;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string b = e.path().string() + "/bin";
        if (access((b + "/pg_ctl").c_str(), X_OK) == 0 && (best.empty() || b > best)) best = b;
    }
    return best;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed again so that the server can bind that port. Returns 0 on failure.
int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return 0;
    }
    close(s);
    return ntohs(a.sin_port);
}

// Owns the server process and its temporary folder. main also puts the data folder and the CSV in
// there, so the destructor removes everything the bench made.
struct Server {
    std::string bin, dir;
    int port = 0;
    bool up = false;
    bool start() {
        bin = binDir();
        if (bin.empty()) return false;
        char tmpl[] = "/tmp/tvcopybenchXXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        std::filesystem::create_directory(dir + "/sock");
        // mkdtemp gives the folder to its creator alone. When root runs the bench, the postgres
        // user must still create data, log and the socket in it.
        chmod(dir.c_str(), 0777);
        chmod((dir + "/sock").c_str(), 0777);
        if (!run({bin + "/initdb", "-D", dir + "/data", "-A", "trust", "-U", "tv", "-E", "UTF8",
                  "--locale=C", "--no-sync"},
                 true))
            return false;
        port = freePort();
        // The Unix socket goes into the private folder instead of the system's default place. With
        // fsync off, neither side's time includes waiting for the server's disk.
        const std::string opts = "-k " + dir + "/sock -c listen_addresses=127.0.0.1 -p " +
                                 std::to_string(port) + " -c fsync=off";
        // -w returns once the server accepts connections, so psql can follow at once. up is set
        // only on success and tells the destructor whether there is a server to stop.
        up = run(
            {bin + "/pg_ctl", "-D", dir + "/data", "-l", dir + "/log", "-o", opts, "-w", "start"},
            true);
        return up;
    }
    ~Server() {
        // The server must be down before its folder is removed. Immediate mode skips the shutdown
        // checkpoint, which is no loss for data about to be deleted.
        if (up) run({bin + "/pg_ctl", "-D", dir + "/data", "-m", "immediate", "-w", "stop"}, true);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    // A libpq connection string, given alike to tallivora and psql. The numeric host makes both go
    // over TCP, and tv is the superuser initdb created.
    std::string url(const std::string& db) const {
        return "host=127.0.0.1 port=" + std::to_string(port) + " user=tv dbname=" + db;
    }
    // -X ignores the user's psqlrc, and ON_ERROR_STOP turns an SQL error into a failing exit
    // status, which run reports as false.
    bool psql(const std::string& db, const std::string& cmd, const std::string& out = "/dev/null") {
        return run({bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At", "-d",
                    url(db) + " options='-c client_min_messages=warning'", "-c", cmd},
                   false, out);
    }
    // Two calls, because statements in one -c share a transaction and DROP DATABASE cannot run
    // inside one. They connect to postgres, since a session cannot drop its own database.
    bool freshDatabase(const std::string& db) {
        return psql("postgres", "DROP DATABASE IF EXISTS " + db) &&
               psql("postgres", "CREATE DATABASE " + db + " ENCODING 'UTF8' TEMPLATE template0");
    }
};

// Quote and item number together are unique and rise with i: i = 49 gives Q000000 item 50, i = 50
// gives Q000001 item 1. For i = 300 the cost is 11100 % 10000 / 100 = 11.00. closeAll comes last,
// before tallivora opens the folder as a separate process.
void fillItems(const std::string& dir, int n) {
    tv::store::setDirectory(dir);
    tv::store::setSync(false);
    for (tv::FileId f : kFiles) tv::store::create(f);
    for (int i = 0; i < n; ++i) {
        char quote[16];
        std::snprintf(quote, sizeof quote, "Q%06d", i / 50);
        const int item = i % 50 + 1;
        tv::store::blankRec(tv::FileId::QUO);
        tv::QUO.QTID = quote;
        tv::QUO.QTITM = static_cast<std::int16_t>(item);
        tv::QUO.QTPRODNO = "P" + std::to_string(i % 997);
        tv::QUO.QTPROD = "Copper elbow " + std::to_string(i % 1000) + "/4 in";
        tv::QUO.QTQTY = i % 9 + 1;
        tv::QUO.QTUNIT = "EA";
        tv::QUO.QTCOST = (i * 37 % 10000) / 100.0;
        tv::QUO.QTPRICE = (i * 53 % 10000) / 100.0;
        tv::store::add(tv::FileId::QUO);
    }
    tv::store::closeAll();
}

double secondsOf(const auto& work, bool& ok) {
    const auto t = Clock::now();
    // work() stands first so that it runs even after an earlier failure; ok, once false, stays
    // false.
    ok = work() && ok;
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even number of runs this is the upper of the two middle values.
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    Server server;
    if (!server.start()) {
        std::fprintf(stderr, "copy_to_bench: the PostgreSQL server did not start (%s)\n",
                     server.dir.c_str());
        return 1;
    }
    const std::string data = server.dir + "/folder";
    std::filesystem::create_directory(data);
    fillItems(data, n);
    const std::string csv = server.dir + "/items.csv";
    const std::string tallivora = TV_BINARY;
    if (!run({tallivora, "--data", data, "--export", "items", csv}, false)) {
        std::fprintf(stderr, "copy_to_bench: tallivora --export items failed\n");
        return 1;
    }
    std::string header;
    {
        std::ifstream in(csv);
        std::getline(in, header);
    }
    // The same columns, without an index: the export's fields, typed as the copy types them.
    std::string columns;
    // The <= lets the last field through: for "a,b" at goes 0, 2, 4 and stops past size 3. Quoting
    // each name keeps its case in the SELECT.
    for (std::size_t at = 0; at <= header.size();) {
        std::size_t end = header.find(',', at);
        if (end == std::string::npos) end = header.size();
        columns +=
            (columns.empty() ? "" : ", ") + std::string("\"") + header.substr(at, end - at) + "\"";
        at = end + 1;
    }

    std::string table = tv::fileDesc(tv::FileId::QUO).dataName;
    table = table.substr(0, table.find('.'));
    std::transform(table.begin(), table.end(), table.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    bool ok = true;
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
        // Dropping the database each round makes every copy start from nothing. The plain table is
        // made afterwards, as it takes its column types from the table just copied.
        ok = server.freshDatabase("tvcopy") && ok;
        ours.push_back(secondsOf(
            [&] {
                return run({tallivora, "--data", data, "--copy-to", server.url("tvcopy")}, false);
            },
            ok));
        // The plain table, made from the copy's own columns so that psql parses the same types.
        ok = server.psql("tvcopy",
                         "DROP TABLE IF EXISTS public.plain; CREATE TABLE public.plain "
                         "AS SELECT " +
                             columns + " FROM tallivora." + table + " WITH NO DATA") &&
             ok;
        ok = server.psql("tvcopy", "TRUNCATE public.plain") && ok;
        theirs.push_back(secondsOf(
            [&] {
                // \copy reads the CSV in psql and sends the rows over the connection, so both
                // sides cross TCP.
                return server.psql("tvcopy", "\\copy public.plain FROM '" + csv +
                                                 "' WITH (FORMAT csv, HEADER true)") &&
                       server.psql("tvcopy", "SELECT count(*) FROM public.plain");
            },
            ok));
    }
    if (!ok) {
        std::fprintf(stderr, "copy_to_bench: a run failed (server log in %s/log)\n",
                     server.dir.c_str());
        return 1;
    }
    const double a = median(ours), b = median(theirs);
    std::printf("%d items, median of %d runs, server on 127.0.0.1 over TCP\n", n, runs);
    std::printf("  tallivora --copy-to (verified)   %8.3f s\n", a);
    std::printf("  psql \\copy + count(*)            %8.3f s\n", b);
    std::printf("  ratio                            %8.2fx\n", a / b);
    return 0;
}
