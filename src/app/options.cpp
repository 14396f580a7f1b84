/*
 * Settles where a run keeps its records, in a folder or on a database server, and passes the
 * settings on to the store and the printer. The checks and the connection report failure only
 * through the text they return, and nothing here prints or exits, so the caller has to test each
 * result before going on. startUp copies the finished Options into one variable of this file, and
 * options() hands out a reference to that copy, so later changes to the caller's own value do not
 * reach it.
 */
#include "app/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/command_line.h"
#include "platform/base/shown.h"
#include "platform/pgstore/pgstore.h"
#include "platform/printer/document.h"
#include "platform/store/files.h"

namespace tv {

namespace {

Options g_options;

}  // namespace

std::string chooseDataDir(Options& options, bool given, const char* env) {
    const std::string from = given ? "--data" : kDataEnv;
    if (!given) {
        // The "." set here returns at once, without the stat below.
        if (env == nullptr || *env == '\0') {
            options.dataDir = ".";
            return {};
        }
        options.dataDir = env;
        constexpr std::size_t kMost = 4096;
        if (options.dataDir.size() > kMost)
            return from + " is " + std::to_string(options.dataDir.size()) +
                   " bytes long, more than " + std::to_string(kMost);
        // shown() alters control characters, so a result that differs from the value means it held
        // one.
        if (shown(options.dataDir) != options.dataDir)
            return from + " holds a control character: " + shown(options.dataDir.substr(0, 60));
    }
    const std::string& dir = options.dataDir;
    // A path of 75 bytes appears as its first 60 and "..."; one of exactly 60 appears whole.
    const std::string named =
        from + " " + shown(dir.substr(0, 60)) + (dir.size() > 60 ? "..." : "");
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return named + ": " + (errno == ENOENT ? "no such directory" : std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return named + ": not a directory";
    return {};
}

std::string chooseDatabase(Options& options, bool given, const char* env) {
    if (!given) options.database = env ? env : "";
    // Empty means no database, so the run stays on the data folder.
    if (options.database.empty()) return {};
    const std::string from = given ? "--database" : kDatabaseEnv;
    if (!given && options.database.size() > kMaxValue)
        return from + " is " + std::to_string(options.database.size()) + " bytes long, more than " +
               std::to_string(kMaxValue);
    std::string why;
    if (pgstore::checkUrl(options.database, why) != pgstore::UrlCheck::Ok) return from + ": " + why;
    return {};
}

std::string refusedWithDatabase(const CommandLine& o, bool fromEnv) {
    // The first match wins: with both --backup and --no-sync, only --backup is named. sync is
    // tested inverted because it is on by default.
    const char* opt = o.copyTo          ? "--copy-to"
                      : o.copyFrom      ? "--copy-from"
                      : o.rebuild       ? "--rebuild"
                      : o.backup        ? "--backup"
                      : o.restore       ? "--restore"
                      : o.dataGiven     ? "--data"
                      : o.noLock        ? "--no-lock"
                      : !o.options.sync ? "--no-sync"
                                        : nullptr;
    if (!opt) return {};
    if (o.copyTo || o.copyFrom)
        return std::string(opt) + " names its database itself, without " +
               (fromEnv ? "TALLIVORA_DATABASE set" : "--database");
    return std::string(opt) + " works on a data folder, not with " +
           (fromEnv ? "TALLIVORA_DATABASE set" : "--database") +
           " (the records are on the database server)";
}

std::string useDatabase(const Options& options) {
    std::string why;
    auto backend = pgstore::connect(options.database, why);
    if (!backend) return "--database: " + why;
    // The store takes ownership of the connection.
    store::useBackend(std::move(backend));
    return {};
}

void startUp(const Options& options) {
    g_options = options;
    store::setDirectory(options.dataDir);
    store::setSync(options.sync);
    printer::setTypesetting(options.typeset);
}

const Options& options() {
    return g_options;
}

}  // namespace tv
