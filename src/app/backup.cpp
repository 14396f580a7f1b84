#include "app/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "data/file_desc.h"
#include "platform/archive/archive.h"
#include "platform/base/progress.h"
#include "platform/base/shown.h"
#include "platform/cleanup.h"
#include "platform/datalock.h"
#include "platform/exit.h"
#include "platform/fatal.h"
#include "platform/store/files.h"

namespace tv {

namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestName = "MANIFEST.sha256";
constexpr const char* kManifestHead = "# tallivora backup 1";
constexpr std::int64_t kManifestMost = 64 * 1024;
constexpr std::size_t kChunk = 1 << 20;

struct FileSum {
    std::string name;
    std::int64_t size = 0;
    std::string sum;
    bool operator==(const FileSum&) const = default;
};

// The names a backup holds: the data, key and journal files of the five record files.
std::vector<std::string> backupNames() {
    std::vector<std::string> names;
    for (int i = 0; i < kFileCount; ++i)
        for (const std::string& n : store::fileNames(static_cast<FileId>(i))) names.push_back(n);
    return names;
}

bool isBackupName(const std::string& name) {
    const auto names = backupNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string osError(int e) {
    return std::strerror(e);
}

// A folder held open, its files reached relative to it and never through a symbolic link.
class Dir {
  public:
    explicit Dir(const std::string& path)
        : path_(path.empty() ? "." : path),
          fd_(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~Dir() {
        if (fd_ >= 0) ::close(fd_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    int fd() const { return fd_; }
    std::string path(const std::string& name) const { return (fs::path(path_) / name).string(); }
    bool has(const std::string& name) const {
        struct stat st {};
        return fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    void remove(const std::string& name) const { unlinkat(fd_, name.c_str(), 0); }

  private:
    std::string path_;
    int fd_;
};

// A file descriptor closed with its scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The store works on `dir` for the life of the scope, then on the folder it worked on before.
class StoreDirectory {
  public:
    explicit StoreDirectory(const std::string& dir) : before_(store::directory()) {
        store::setDirectory(dir);
    }
    ~StoreDirectory() { store::setDirectory(before_); }
    StoreDirectory(const StoreDirectory&) = delete;
    StoreDirectory& operator=(const StoreDirectory&) = delete;

  private:
    std::string before_;
};

// The run holds the folder's lock, or takes it now; another program holding it is refused.
// A folder where no lock can be taken at all was the caller's to decide on.
int holdLock(const std::string& dataDir, std::FILE* err) {
    if (datalock::take(dataDir).outcome != datalock::Outcome::InUse) return 0;
    return datalock::takeOrRefuse(dataDir, false, err);
}

// ---- The manifest ----------------------------------------------------------------------------

std::string manifestText(const std::vector<FileSum>& files) {
    std::string t = std::string(kManifestHead) + "\n";
    for (const FileSum& f : files) {
        t += "# " + f.name + " " + std::to_string(f.size) + "\n";
        t += f.sum + "  " + f.name + "\n";
    }
    return t;
}

bool isHexSum(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The files a manifest lists; an empty error when it reads cleanly.  Each file's size line
// comes before its sum, each name once and one of the program's own.
std::string parseManifest(const std::string& text, std::vector<FileSum>& files) {
    files.clear();
    std::size_t at = 0;
    int line = 0;
    bool head = false;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return "a manifest cut short";
        const std::string l = text.substr(at, end - at);
        at = end + 1;
        ++line;
        const std::string where = "a damaged manifest (line " + std::to_string(line) + ")";
        if (!head) {
            if (l != kManifestHead) return "a manifest of another kind";
            head = true;
            continue;
        }
        if (l.rfind("# ", 0) == 0) {
            const std::size_t sp = l.find(' ', 2);
            if (sp == std::string::npos) return where;
            FileSum f;
            f.name = l.substr(2, sp - 2);
            const std::string digits = l.substr(sp + 1);
            if (!isBackupName(f.name) || digits.empty() || digits.size() > 15 ||
                !std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return where;
            for (const FileSum& g : files)
                if (g.name == f.name) return where;
            f.size = std::stoll(digits);
            files.push_back(f);
            continue;
        }
        if (l.size() < 67 || l.compare(64, 2, "  ") != 0) return where;
        const std::string sum = l.substr(0, 64), name = l.substr(66);
        if (!isHexSum(sum) || files.empty() || files.back().name != name ||
            !files.back().sum.empty())
            return where;
        files.back().sum = sum;
    }
    if (!head) return "an empty manifest";
    for (const FileSum& f : files)
        if (f.sum.empty()) return "a manifest without the sum of " + f.name;
    return "";
}

// The progress of a backup or a restore, in MiB of the files passed through: a backup reads
// them three times (for the sums, into the archive, back out of it), a restore twice (into
// the folder its check reads, then into the data folder).  The check of the copy is the last
// stretch at the full count.
class Meter {
  public:
    Meter(std::FILE* to, const char* what, int passes) : progress_(to, what, 0), passes_(passes) {}
    // The bytes of one pass, once known.
    void expect(std::int64_t bytes) {
        if (!expected_) progress_.setTotal(bytes * passes_ >> 20);
        expected_ = true;
    }
    void add(std::size_t n) {
        bytes_ += static_cast<std::int64_t>(n);
        progress_.at(bytes_ >> 20);
    }
    void finish() { progress_.finish(); }

  private:
    Progress progress_;
    int passes_;
    bool expected_ = false;
    std::int64_t bytes_ = 0;
};

// ---- Reading an archive into a folder --------------------------------------------------------

// Files written into a folder, tracked until they are put in place (release) or removed: by
// removeAll, by the scope's end however it ends, or by the shutdown routine.
class Written {
  public:
    explicit Written(const Dir& dir) : dir_(dir) {}
    ~Written() { removeAll(); }
    Written(const Written&) = delete;
    Written& operator=(const Written&) = delete;

    void add(const std::string& name) {
        names_.push_back(name);
        tracked_.emplace_back(dir_.path(name));
    }
    void removeAll() {
        for (const std::string& n : names_) dir_.remove(n);
        release();
    }
    void release() {
        names_.clear();
        tracked_.clear();
    }

  private:
    const Dir& dir_;
    std::vector<std::string> names_;
    std::vector<cleanup::Tracked> tracked_;
};

// A temporary folder, removed with all it holds at the end of the scope (and, the files in it
// being tracked, by the shutdown routine or an end signal).
class TempFolder {
  public:
    TempFolder() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);  // $TMPDIR, when it names a folder
        if (ec) base = "/tmp";
        path_ = (base / "tallivora-check-XXXXXX").string();
        if (!mkdtemp(path_.data()))
            path_.clear();
        else
            tracked_ = cleanup::Tracked(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }  // empty when it could not be made

  private:
    std::string path_;
    cleanup::Tracked tracked_;
};

const char* typeText(archive::EntryType t) {
    switch (t) {
        case archive::EntryType::Directory:
            return "a folder";
        case archive::EntryType::Symlink:
            return "a symbolic link";
        case archive::EntryType::HardLink:
            return "a hard link";
        case archive::EntryType::Device:
            return "a device";
        case archive::EntryType::Fifo:
            return "a FIFO";
        case archive::EntryType::Socket:
            return "a socket";
        default:
            return "an entry of unknown type";
    }
}

// Why an entry's path may not be written, or "" when it names one of the program's files.
std::string pathFault(const archive::Entry& e) {
    const std::string shownPath = shown(e.path);
    if (e.path.empty()) return "an entry without a name";
    if (e.path[0] == '/') return shownPath + ", an absolute path";
    const std::string p = "/" + e.path + "/";
    if (p.find("/../") != std::string::npos) return shownPath + ", a path outside the data folder";
    if (e.type != archive::EntryType::File)
        return shownPath + " as " + typeText(e.type) + ", not a file";
    if (!isBackupName(e.path)) return shownPath + ", not a file of tallivora's";
    return "";
}

// Reads the archive into `dir`, each file under its name followed by `suffix`: the manifest
// first, then every entry checked before a byte of it is written (a plain file with one of the
// program's names, listed in the manifest, of the size it lists) and its sum checked after.
// Returns "" when every file listed was read and matched, else what was wrong, as the end of
// a sentence that starts with the archive's name.  `files` is the manifest as read; what was
// written is in `written` either way.
std::string extract(archive::Reader& reader, const Dir& dir, const std::string& suffix, bool sync,
                    std::vector<FileSum>& files, Written& written, Meter& meter) {
    std::vector<char> buf(kChunk);
    archive::Entry e;
    const auto damaged = [&] { return "is damaged or cut short (" + reader.error() + ")"; };
    archive::Reader::Next n = reader.next(e);
    if (n == archive::Reader::Next::Error) return damaged();
    if (n == archive::Reader::Next::End || e.path != kManifestName ||
        e.type != archive::EntryType::File)
        return "is not a tallivora backup (it does not start with its manifest)";
    if (!e.hasSize || e.size > kManifestMost) return "has a manifest too large to be one";
    std::string text;
    for (;;) {
        const ssize_t r = reader.read(buf.data(), buf.size());
        if (r < 0) return damaged();
        if (r == 0) break;
        text.append(buf.data(), static_cast<std::size_t>(r));
        if (static_cast<std::int64_t>(text.size()) > e.size) return "has a manifest too large";
    }
    if (static_cast<std::int64_t>(text.size()) != e.size) return damaged();
    if (std::string fault = parseManifest(text, files); !fault.empty()) return "has " + fault;
    if (files.empty()) return "holds no data files";
    std::int64_t listed = 0;
    for (const FileSum& f : files) listed += f.size;
    meter.expect(listed);

    std::vector<bool> seen(files.size(), false);
    archive::Sha256 sha;
    for (;;) {
        n = reader.next(e);
        if (n == archive::Reader::Next::Error) return damaged();
        if (n == archive::Reader::Next::End) break;
        if (std::string fault = pathFault(e); !fault.empty()) return "holds " + fault;
        const auto it = std::find_if(files.begin(), files.end(),
                                     [&](const FileSum& f) { return f.name == e.path; });
        if (it == files.end()) return "holds " + e.path + ", which its manifest does not list";
        const std::size_t k = static_cast<std::size_t>(it - files.begin());
        if (seen[k]) return "holds " + e.path + " twice";
        seen[k] = true;
        if (!e.hasSize) return "holds " + e.path + " without a size";
        if (e.size != it->size)
            return "holds " + e.path + " of " + std::to_string(e.size) +
                   " bytes, its manifest says " + std::to_string(it->size);
        const std::string name = e.path + suffix;
        Fd out(openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644));
        if (out.fd < 0)
            return "could not be read in: cannot make " + dir.path(name) + ": " + osError(errno);
        written.add(name);
        std::int64_t got = 0;
        for (;;) {
            const ssize_t r = reader.read(buf.data(), buf.size());
            if (r < 0) return damaged();
            if (r == 0) break;
            got += r;
            if (got > it->size) return "holds " + e.path + " longer than its manifest says";
            sha.update(buf.data(), static_cast<std::size_t>(r));
            meter.add(static_cast<std::size_t>(r));
            for (ssize_t done = 0; done < r;) {
                const ssize_t w =
                    ::write(out.fd, buf.data() + done, static_cast<std::size_t>(r - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0)
                    return "could not be read in: cannot write " + dir.path(name) + ": " +
                           osError(errno);
                done += w;
            }
        }
        if (got != it->size) return damaged();
        if (sha.hex() != it->sum)
            return "holds " + e.path + ", which does not match its sum in the manifest";
        if (sync && fsync(out.fd) != 0)
            return "could not be read in: cannot write " + dir.path(name) + ": " + osError(errno);
    }
    for (std::size_t k = 0; k < files.size(); ++k)
        if (!seen[k]) return "lacks " + files[k].name + ", which its manifest lists";
    return "";
}

// Checks the files of the store's folder as --check does, for each record file whose data
// file is among `files`: "" when clean, else the first fault.
std::string checkFiles(const std::vector<FileSum>& files, const std::string& where) {
    for (int i = 0; i < kFileCount; ++i) {
        const auto f = static_cast<FileId>(i);
        const std::string dataName = fileDesc(f).dataName;
        if (std::none_of(files.begin(), files.end(),
                         [&](const FileSum& s) { return s.name == dataName; }))
            continue;
        std::string out;
        if (store::checkFile(f, out) == 0) continue;
        std::string first = out;
        if (auto at = out.find("FAULT: "); at != std::string::npos) {
            first = out.substr(at + 7);
            first = first.substr(0, first.find('\n'));
        }
        return dataName + where + " does not check clean (" + first + ")";
    }
    return "";
}

// ---- Backup ----------------------------------------------------------------------------------

// Reads the whole of `name` in `dir` through `sink`; false with `error` set on failure.
template <class Sink>
bool readWhole(const Dir& dir, const std::string& name, std::vector<char>& buf, std::int64_t& size,
               Sink&& sink, std::string& error) {
    Fd in(openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (in.fd < 0 || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read " + shown(dir.path(name)) + ": " +
                (in.fd < 0 ? osError(errno) : std::string("not a regular file"));
        return false;
    }
    posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    size = 0;
    for (;;) {
        const ssize_t r = ::read(in.fd, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = "cannot read " + shown(dir.path(name)) + ": " + osError(errno);
            return false;
        }
        if (r == 0) return true;
        size += r;
        if (!sink(buf.data(), static_cast<std::size_t>(r))) return false;
    }
}

// Applies whatever the journals hold and closes the files; "" or what went wrong.
std::string checkpoint() {
    for (int i = 0; i < kFileCount; ++i) {
        const auto f = static_cast<FileId>(i);
        store::open(f);
        const int code = store::errCode();
        if (code != 0 && code != 2)
            return std::string(fileDesc(f).dataName) + " cannot be opened (" + store::errText() +
                   "; tallivora --check tells more)";
    }
    store::closeAll();
    return "";
}

void syncFolderOf(const std::string& file) {
    fs::path parent = fs::path(file).parent_path();
    Fd d(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) fsync(d.fd);
}

// Gives the finished archive its name, never in place of a file that is there.
int putInPlace(const std::string& tmp, const std::string& file) {
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace rename: a hard link refuses an existing name too.
    if (link(tmp.c_str(), file.c_str()) != 0) return -1;
    unlink(tmp.c_str());
    return 0;
}

// Reads the archive back into a temporary folder and checks what it holds: every file matches
// its sum, the manifest is `expected` (when given; else it is returned there), and the files
// check clean.  "" or why not, an archive's fault told of `subject`.
std::string verify(const std::string& tmp, std::vector<FileSum>& expected, bool given,
                   const std::string& subject, const std::string& where, Meter& meter) {
    Fd in(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return "cannot open " + shown(tmp) + ": " + osError(errno);
    const TempFolder folder;
    if (folder.path().empty()) return "cannot make a folder to check it in: " + osError(errno);
    const Dir dir(folder.path());
    Written written(dir);
    std::vector<FileSum> files;
    archive::Reader reader;
    std::string fault;
    if (!reader.open(in.fd))
        fault = subject + " is damaged or cut short (" + reader.error() + ")";
    else if (std::string f = extract(reader, dir, "", false, files, written, meter); !f.empty())
        fault = subject + " " + f;
    else if (given && files != expected)
        fault = subject + " does not hold the manifest written";
    else {
        expected = files;
        StoreDirectory at(folder.path());
        fault = checkFiles(files, where);
    }
    return fault;
}

}  // namespace

std::string defaultBackupName(std::time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char name[64];
    std::strftime(name, sizeof name, "tallivora-%Y%m%d-%H%M%S.tar.zst", &tm);
    return name;
}

int backupData(const std::string& dataDir, const std::string& fileArg, std::FILE* err,
               BackupReport* report, std::FILE* progress) {
    const std::string file = fileArg.empty() ? defaultBackupName(std::time(nullptr)) : fileArg;
    Meter meter(progress, "backup, MiB", 3);
    const auto refuse = [&](const std::string& why) {
        meter.finish();  // before the message
        std::fprintf(err, "tallivora: %s; no backup was written\n", why.c_str());
        return kExitFailed;
    };
    if (int refused = holdLock(dataDir, err)) return refused;
    struct stat st {};
    if (lstat(file.c_str(), &st) == 0)
        return refuse(shown(file) + " is there already (a backup never replaces a file)");
    const double start = seconds();
    Dir dir(dataDir);
    if (dir.fd() < 0)
        return refuse("cannot open the data folder " + shown(dataDir) + ": " + osError(errno));

    std::vector<FileSum> files;
    std::vector<char> buf(kChunk);
    {
        StoreDirectory at(dataDir);
        if (std::string fault = checkpoint(); !fault.empty()) return refuse(fault);
    }
    archive::Sha256 sha;
    std::int64_t sizes = 0;
    for (const std::string& name : backupNames()) {
        struct stat fst {};
        if (dir.has(name) && fstatat(dir.fd(), name.c_str(), &fst, AT_SYMLINK_NOFOLLOW) == 0)
            sizes += fst.st_size;
    }
    meter.expect(sizes);
    for (const std::string& name : backupNames()) {
        if (!dir.has(name)) continue;
        FileSum f{name, 0, ""};
        std::string error;
        if (!readWhole(
                dir, name, buf, f.size,
                [&](const char* p, std::size_t n) {
                    sha.update(p, n);
                    meter.add(n);
                    return true;
                },
                error))
            return refuse(error);
        f.sum = sha.hex();
        files.push_back(f);
    }
    if (files.empty())
        return refuse("there are no data files in " + shown(dir.path("")) + " to back up");

    // The archive, made new beside its name.
    std::string tmp = file + ".XXXXXX";
    Fd out(mkostemp(tmp.data(), O_CLOEXEC));
    if (out.fd < 0) return refuse("cannot make " + shown(file) + ": " + osError(errno));
    cleanup::Tracked tracked(tmp);
    const auto fail = [&](const std::string& why) {
        unlink(tmp.c_str());
        return refuse(why);
    };
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(out.fd, 0644 & ~mask);
    {
        archive::Writer w;
        const std::string manifest = manifestText(files);
        const std::time_t now = std::time(nullptr);
        bool ok = w.open(out.fd) &&
                  w.begin(kManifestName, static_cast<std::int64_t>(manifest.size()), now) &&
                  w.write(manifest.data(), manifest.size());
        std::string error;
        for (std::size_t i = 0; ok && i < files.size(); ++i) {
            const FileSum& f = files[i];
            std::int64_t size = 0;
            ok = w.begin(f.name, f.size, now) &&
                 readWhole(
                     dir, f.name, buf, size,
                     [&](const char* p, std::size_t n) {
                         meter.add(n);
                         return size <= f.size && w.write(p, n);
                     },
                     error) &&
                 size == f.size;
            if (ok || !error.empty()) continue;
            error = w.error().empty() ? f.name + " changed while it was copied" : w.error();
        }
        ok = ok && w.finish();
        if (!ok)
            return fail(error.empty() ? "cannot write " + shown(file) + ": " + w.error() : error);
    }
    if (fsync(out.fd) != 0) return fail("cannot write " + shown(file) + ": " + osError(errno));
    ::close(out.fd);
    out.fd = -1;
    const double written = seconds();

    if (std::string fault = verify(tmp, files, true, "the archive", "", meter); !fault.empty())
        return fail("the copy failed its check: " + fault);
    const double verified = seconds();
    if (putInPlace(tmp, file) != 0) {
        const int e = errno;
        return fail(e == EEXIST ? shown(file) + " is there already (a backup never replaces a file)"
                                : "cannot name " + shown(file) + ": " + osError(e));
    }
    tracked.release();
    syncFolderOf(file);
    if (report) {
        report->file = file;
        report->files = static_cast<int>(files.size());
        report->bytes = 0;
        for (const FileSum& f : files) report->bytes += f.size;
        report->writeSeconds = written - start;
        report->verifySeconds = verified - written;
    }
    meter.finish();
    return kExitOk;
}

// ---- Restore ---------------------------------------------------------------------------------

int restoreData(const std::string& archivePath, const std::string& dataDir, std::FILE* err,
                std::FILE* progress) {
    if (archivePath.empty()) {
        std::fprintf(err, "tallivora: --restore needs the backup to restore from\n");
        return kExitUsage;
    }
    Meter meter(progress, "restore, MiB", 2);
    const auto refuse = [&](const std::string& why) {
        meter.finish();  // before the message
        std::fprintf(err, "tallivora: %s; nothing was restored\n", why.c_str());
        return kExitFailed;
    };
    if (int refused = holdLock(dataDir, err)) return refused;
    Dir dir(dataDir);
    if (dir.fd() < 0)
        return refuse("cannot open the data folder " + shown(dataDir) + ": " + osError(errno));
    // Only into a folder that holds none of the program's files: a restore never mixes two sets
    // of data, nor replaces one.  The lock (this run's) and the error log are not data.
    for (const std::string& name : store::ownedNames()) {
        if (name == datalock::kFileName || name == kFatalLogName) continue;
        if (dir.has(name))
            return refuse("the data folder " + shown(dir.path("")) + " holds " + shown(name) +
                          " already (a restore goes only into an empty data folder)");
    }
    // First a copy in a temporary folder is read and checked (a check may change what it
    // opens); then the archive is read again into the data folder, under temporary names.
    std::vector<FileSum> checked;
    if (std::string fault = verify(archivePath, checked, false, shown(archivePath),
                                   " in " + shown(archivePath), meter);
        !fault.empty())
        return refuse(fault);
    Fd in(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return refuse("cannot open " + shown(archivePath) + ": " + osError(errno));
    Written written(dir);
    std::vector<FileSum> files;
    archive::Reader reader;
    if (!reader.open(in.fd))
        return refuse(shown(archivePath) + " is damaged or cut short (" + reader.error() + ")");
    std::string fault = extract(reader, dir, ".NEW", true, files, written, meter);
    if (fault.empty() && files != checked) fault = "changed while it was read";
    if (!fault.empty()) {
        written.removeAll();
        return refuse(shown(archivePath) + " " + fault);
    }
    // Every file matched its sum and checked clean: in they go.
    std::vector<std::string> placed;
    for (const FileSum& f : files) {
        if (renameat2(dir.fd(), (f.name + ".NEW").c_str(), dir.fd(), f.name.c_str(),
                      RENAME_NOREPLACE) != 0) {
            const int e = errno;
            for (const std::string& n : placed) dir.remove(n);
            written.removeAll();
            return refuse("cannot name " + shown(dir.path(f.name)) + ": " + osError(e));
        }
        placed.push_back(f.name);
    }
    written.release();
    Fd sync(openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sync.fd >= 0) fsync(sync.fd);
    return kExitOk;
}

}  // namespace tv
