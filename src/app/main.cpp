// The tallivora program: the interactive quoting program, and the modes without a screen that
// print, check, rebuild, export, import and copy on the data files of the data directory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backup.h"
#include "app/command_line.h"
#include "app/copy_quote.h"
#include "app/copy_store.h"
#include "app/demo.h"
#include "app/options.h"
#include "app/print_command.h"
#include "app/program.h"
#include "app/transfer.h"
#include "data/records.h"
#include "platform/base/progress.h"
#include "platform/base/shown.h"
#include "platform/cleanup.h"
#include "platform/datalock.h"
#include "platform/exit.h"
#include "platform/printer/destinations.h"
#include "platform/printer/notready.h"
#include "platform/report/run.h"
#include "platform/screen/screen.h"
#include "platform/store/backend.h"
#include "platform/store/files.h"
#include "platform/terminal/terminal.h"

using tv::CommandLine;
using tv::parseCommandLine;
using tv::usage;

namespace {

// The progress line of the file being checked or rebuilt, on standard error when it is a
// terminal; cleared before the file's report is written.
class FileProgress {
  public:
    FileProgress(const char* doing, tv::FileId f)
        : what_(std::string(doing) + " " + tv::fileDesc(f).dataName) {
        current_ = this;
        tv::store::setMaintainProgress([](std::int64_t done, std::int64_t total) {
            if (!current_->line_) current_->line_.emplace(stderr, current_->what_, total);
            current_->line_->at(done);
        });
    }
    FileProgress(const FileProgress&) = delete;
    FileProgress& operator=(const FileProgress&) = delete;
    ~FileProgress() {
        tv::store::setMaintainProgress(nullptr);
        current_ = nullptr;
    }

  private:
    static inline FileProgress* current_ = nullptr;
    std::string what_;
    std::optional<tv::Progress> line_;
};

int rebuildAll() {
    int failed = 0;
    for (int i = 0; i < tv::kFileCount; ++i) {
        auto f = static_cast<tv::FileId>(i);
        std::string out;
        {
            FileProgress progress("rebuilding", f);
            if (!tv::store::rebuildFile(f, out)) ++failed;
        }
        std::fputs(out.c_str(), stdout);
    }
    return failed;
}

int checkAll() {
    int faults = 0;
    for (int i = 0; i < tv::kFileCount; ++i) {
        std::string out;
        {
            FileProgress progress("checking", static_cast<tv::FileId>(i));
            faults += tv::store::checkFile(static_cast<tv::FileId>(i), out);
        }
        std::fputs(out.c_str(), stdout);
    }
    if (!tv::store::backend()) faults += tv::checkDemoMarker(stdout);
    std::printf(faults ? "%d fault(s) found\n" : "no faults found\n", faults);
    return faults;
}

void releaseLock() {
    tv::datalock::release(tv::store::ownedNames());
}

// Where the reports go: the --printer destination on the --paper.  Null (with the message on
// standard error) when the paper is unknown or the destination cannot be opened.  Files are
// opened now; by default the print service is first asked at the first report, so the program
// with a screen asks it nothing before the screen opens.
std::unique_ptr<tv::printer::Device> openPrinter(
    const tv::Options& options,
    tv::printer::Service service = tv::printer::Service::AskAtFirstReport) {
    std::string paperError;
    const std::optional<tv::printer::Paper> paper =
        tv::printer::choosePaper(options.paper, paperError);
    if (!paper) {
        std::fprintf(stderr, "tallivora: %s\n", paperError.c_str());
        return nullptr;
    }
    // Before the screen: a destination that cannot be opened is said on standard error.
    std::string error;
    auto printer =
        tv::printer::openDestination(options.printer, options.dataDir, *paper, error, service);
    if (!printer) std::fprintf(stderr, "tallivora: cannot print there: %s\n", error.c_str());
    return printer;
}

// Passes every call on to the destination and keeps the first failed write's error code, so
// that a run whose characters did not all go out does not end as a success.
class FailureWatch : public tv::printer::Device {
  public:
    explicit FailureWatch(tv::printer::Device& to) : to_(to) {}
    void begin(const tv::printer::JobInfo& job, int lines) override { to_.begin(job, lines); }
    tv::printer::WriteResult write(std::string_view bytes) override {
        return watch(to_.write(bytes));
    }
    tv::printer::WriteResult flush() override { return watch(to_.flush()); }
    void drop() override { to_.drop(); }
    void end() override { to_.end(); }
    void cancel() override { to_.cancel(); }
    std::string lastOutput() const override { return to_.lastOutput(); }
    int failed = 0;

  private:
    tv::printer::WriteResult watch(const tv::printer::WriteResult& r) {
        if (r.fault == tv::printer::Fault::Failed && failed == 0) failed = r.code ? r.code : -1;
        return r;
    }
    tv::printer::Device& to_;
};

// One report by name, no screen.  The arguments and the quote are checked before the
// destination is opened, so a bad argument prints nothing anywhere.
int printOne(const CommandLine& o) {
    const tv::reports::PrintJob job = tv::reports::preparePrint(o.printArgs, stderr);
    if (!job.print) {
        tv::store::closeAll();
        return job.status;
    }
    auto printer = openPrinter(o.options, tv::printer::Service::AskNow);
    if (!printer) {
        tv::store::closeAll();
        return tv::kExitUsage;
    }
    FailureWatch watch(*printer);
    tv::printer::setDevice(&watch);
    tv::printer::setNotReadyHandler(tv::printer::answerWithoutScreen);
    tv::setShutdownRoutine(tv::shutdownProgram);  // Abort gives up the job and closes the files
    // How far a long report has come, on standard error when it is a terminal: the records of
    // each run of the report, one line that goes before anything else is said.
    static std::string what;
    static std::optional<tv::Progress> line;
    what = "printing " + o.printArgs[0];
    tv::report::setRecordWatch([](std::int64_t read, std::int64_t total) {
        if (read == 1 || !line) line.emplace(stderr, what, total);
        line->at(read);
    });
    job.print();
    tv::report::setRecordWatch(nullptr);
    line.reset();
    // A destination the user did not name is said: the file made, or the queue and its job.
    if (o.options.printer.empty())
        if (const std::string where = watch.lastOutput(); !where.empty())
            std::fprintf(stderr, "tallivora: %s\n", where.c_str());
    tv::printer::setDevice(nullptr);
    printer.reset();  // the destination is closed: nothing of the run is left half-made
    tv::store::closeAll();
    if (watch.failed != 0 || tv::printer::jobsLost() != 0) {
        std::fprintf(stderr, "tallivora: the report did not print whole: %s\n",
                     watch.failed > 0 ? tv::store::errText(watch.failed).c_str() : "write failed");
        return tv::kExitFailed;
    }
    return tv::kExitOk;
}

// --export and --import: one table out to a file or standard output, or in from a file.  The
// progress goes to standard error when it is a terminal, but not over a table written to that
// terminal.
int transferOne(const CommandLine& o) {
    tv::setShutdownRoutine(tv::shutdownProgram);  // a fatal failure closes the files
    int status = tv::kExitOk;
    if (o.exportTable) {
        const std::string file = o.modeArgs.size() > 1 ? o.modeArgs[1] : "-";
        std::FILE* progress = file == "-" && isatty(STDOUT_FILENO) ? nullptr : stderr;
        status = tv::exportTableTo(o.modeArgs[0], file, o.excel, stdout, stderr, progress);
    } else {
        status = tv::importTable(o.modeArgs[0], o.modeArgs[1], o.replace, stderr, stderr);
    }
    tv::store::closeAll();
    return status;
}

// --backup and --restore: the data files into one checked archive, or such an archive into a
// data directory that holds none.  A backup made under the default name says where it went.
int backupOne(const CommandLine& o) {
    tv::setShutdownRoutine(tv::shutdownProgram);
    if (o.restore) return tv::restoreData(o.modeArgs[0], o.options.dataDir, stderr, stderr);
    tv::BackupReport report;
    const std::string file = o.modeArgs.empty() ? std::string() : o.modeArgs[0];
    const int status = tv::backupData(o.options.dataDir, file, stderr, &report, stderr);
    if (status == tv::kExitOk && file.empty())
        std::fprintf(stderr, "tallivora: backed up to %s\n", tv::shown(report.file).c_str());
    return status;
}

int copyOne(const CommandLine& o) {
    tv::setShutdownRoutine(tv::shutdownProgram);
    const int status =
        tv::copyQuote({o.modeArgs[0], o.modeArgs[1], o.quoteName, o.currentPrices}, stdout, stderr);
    tv::store::closeAll();
    return status;
}

// The quoting program on the terminal, until the user leaves the main menu; every way out
// ends in the shutdown routine.
int runInteractive(tv::printer::Device& printer) {
    tv::printer::setDevice(&printer);
    tv::printer::installNotReadyPrompt();
    tv::printer::installLogoWarningBox();
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs(
            "tallivora: standard input and output must be a terminal (for printing "
            "without the screen, see --print)\n",
            stderr);
        return tv::kExitFailed;
    }
    std::string error;
    auto terminal = tv::term::TerminalBackend::open({}, &error);
    if (!terminal) {
        std::fprintf(stderr, "tallivora: %s\n", error.c_str());
        return tv::kExitFailed;
    }
    tv::screen::setBackend(terminal.get());
    tv::screen::installFatalReporter();
    tv::setShutdownRoutine(tv::shutdownProgram);
    tv::term::setSignalHandler([](int sig) { tv::endProgram(tv::exitStatusForSignal(sig)); });
    tv::mainProgram();
    tv::endProgram(tv::kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine o = parseCommandLine(argc, argv);
    if (!o.error.empty()) {
        std::fprintf(stderr, "tallivora: %s\n", o.error.c_str());
        return tv::kExitUsage;
    }
    if (o.help || o.version) {
        (o.help ? usage : tv::versionText)(stdout);
        return tv::kExitOk;
    }
    // Or the database: --database, else TALLIVORA_DATABASE.
    if (std::string why =
            tv::chooseDatabase(o.options, o.databaseGiven, std::getenv(tv::kDatabaseEnv));
        !why.empty()) {
        std::fprintf(stderr, "tallivora: %s\n", why.c_str());
        return tv::kExitUsage;
    }
    const bool onDatabase = !o.options.database.empty();
    if (onDatabase) {
        if (std::string why = tv::refusedWithDatabase(o, !o.databaseGiven); !why.empty()) {
            std::fprintf(stderr, "tallivora: %s\n", why.c_str());
            return tv::kExitUsage;
        }
        // The records are on the server; the error log and the logos are in the current
        // directory, whatever TALLIVORA_DATA says.
        o.options.dataDir = ".";
    } else if (std::string why =
                   tv::chooseDataDir(o.options, o.dataGiven, std::getenv(tv::kDataEnv));
               !why.empty()) {
        // The data directory: --data, else TALLIVORA_DATA, else the current one.
        std::fprintf(stderr, "tallivora: %s\n", why.c_str());
        return tv::kExitUsage;
    }
    tv::startUp(o.options);
    tv::printer::setJobDescriber(tv::reports::reportJob);  // print jobs titled as people read them
    // Until the screen takes them over: a termination signal removes what the run half-made.
    tv::cleanup::installSignalHandlers();
    if (onDatabase) {
        // Several programs share a database: there is no folder to lock.
        if (std::string why = tv::useDatabase(o.options); !why.empty()) {
            std::fprintf(stderr, "tallivora: %s\n", tv::shown(why).c_str());
            return tv::kExitDatabase;
        }
    } else {
        // Before any data file is opened, and before the screen.
        if (int refused = tv::store::refuseForeignEntries(stderr)) return refused;
        if (int refused = tv::datalock::takeOrRefuse(o.options.dataDir, o.noLock, stderr))
            return refused;
        // However the run ends but by a signal: a start that made nothing leaves no lock file.
        std::atexit(releaseLock);
    }
    if (o.demo) return tv::writeDemoData(stdout, stderr);
    if (o.print) return printOne(o);
    if (o.exportTable || o.importTable) return transferOne(o);
    if (o.copyQuote) return copyOne(o);
    if (o.backup || o.restore) return backupOne(o);
    if (o.copyTo || o.copyFrom) {
        tv::setShutdownRoutine(tv::shutdownProgram);
        const int status =
            (o.copyTo ? tv::copyToDatabase : tv::copyFromDatabase)(o.modeArgs[0], stdout, stderr);
        tv::store::closeAll();
        return status;
    }
    if (o.rebuild || o.check) {
        int status = tv::kExitOk;
        if (o.rebuild && rebuildAll() != 0) status = tv::kExitFailed;
        if (o.check && checkAll() != 0) status = tv::kExitFailed;
        tv::store::closeAll();
        if (!tv::store::backend() && tv::reports::holdsNoDataFiles())
            std::fprintf(stderr, "tallivora: %s holds no data files (%s)\n",
                         tv::reports::dataFolderShown().c_str(), tv::reports::kDemoHint);
        return status;
    }
    auto printer = openPrinter(o.options);
    if (!printer) return tv::kExitUsage;
    return runInteractive(*printer);
}
