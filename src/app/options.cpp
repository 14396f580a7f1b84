#include "app/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/base/shown.h"
#include "platform/printer/document.h"
#include "platform/store/files.h"

namespace tv {

namespace {

Options g_options;

}  // namespace

std::string chooseDataDir(Options& options, bool given, const char* env) {
    const std::string from = given ? "--data" : kDataEnv;
    if (!given) {
        if (env == nullptr || *env == '\0') {
            options.dataDir = ".";
            return {};
        }
        options.dataDir = env;
        constexpr std::size_t kMost = 4096;
        if (options.dataDir.size() > kMost)
            return from + " is " + std::to_string(options.dataDir.size()) +
                   " bytes long, more than " + std::to_string(kMost);
        if (shown(options.dataDir) != options.dataDir)
            return from + " holds a control character: " + shown(options.dataDir.substr(0, 60));
    }
    const std::string& dir = options.dataDir;
    const std::string named =
        from + " " + shown(dir.substr(0, 60)) + (dir.size() > 60 ? "..." : "");
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return named + ": " + (errno == ENOENT ? "no such directory" : std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return named + ": not a directory";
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
