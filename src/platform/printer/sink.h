// Writing the characters and PDFs of the file destinations, with a full disk as a printer
// that is not ready.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/cleanup.h"
#include "platform/printer/pdf.h"
#include "platform/printer/printer.h"
#include "platform/printer/typeset.h"

namespace tv::printer {

// Writes all of `data` to `fd`; false with the error number in `err` when it cannot.  With
// `undoPartial` a failed write to a regular file is cut off again, so the file takes all of
// the bytes or none of them.
bool writeAll(int fd, std::string_view data, bool undoPartial, int& err);

// The character stream a printer is sent: CR and LF move the paper, every other control
// (below 32, and 127) becomes a blank, so no record value reaches a printer as a control.
// Returns `data` itself when it holds no such control, else the copy made in `buf`.
std::string_view characterStream(std::string_view data, std::string& buf);

// The characters of a job bound for one file, held back so that they go out in a few large
// writes.  A write that finds no room sends the held characters first; when the file refuses
// them they stay held (nothing taken is lost) and the new characters are not taken either, so
// the caller's Retry sends them again and its Ignore drops only those.  Each write to the file
// is whole or cut off again (a regular file takes all of a block or none of it).
class HeldCharacters {
  public:
    static constexpr std::size_t kCapacity = 64 * 1024;

    // Takes the character stream of `bytes` (see characterStream), or says why not.
    WriteResult write(int fd, std::string_view bytes);
    // Writes what is held; on a refusal it stays held.
    WriteResult flush(int fd);
    // Gives up what is held.
    void drop() { held_.clear(); }
    bool empty() const { return held_.empty(); }

  private:
    std::string held_, buf_;
};

// SIGTERM, SIGHUP and SIGINT wait while it lives: the steps it covers are done whole, or not
// begun, when a signal ends the program.
class SignalsHeld {
  public:
    SignalsHeld() { hold(); }
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    void hold();
    sigset_t before_{};
    bool held_ = false;
};

// A file a run makes and has not yet put in place.  It is always a new file - never one that
// was already there, nor one reached through a symbolic link - tracked from its creation on, so
// that the shutdown routine and a termination signal remove it, and removed when destroyed
// before it was put in place.
class NewFile {
  public:
    NewFile() = default;
    ~NewFile() { remove(); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates `name` in the folder open as `dirFd` (its path `dirPath`, which is what is
    // tracked; the folder must stay open while the file is held), mode 0644 less the umask.
    // False with the error number in `err` when it cannot, EEXIST when the name is taken.
    bool create(int dirFd, const std::string& dirPath, const std::string& name, int& err);
    // Creates a file of a name of its own in the folder `dirPath`: `pattern` with its six X's
    // replaced (mkstemp), mode 0600.
    bool createTemporary(const std::string& dirPath, const std::string& pattern, int& err);

    bool made() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    std::string path() const { return dirPath_ + "/" + name_; }

    // Closes the file and gives it the name `to` in its folder.  With `replace` a file of that
    // name is replaced (a symbolic link there is replaced, not followed); without it a name
    // already taken is left alone and false returned (EEXIST in `err`).
    bool putInPlace(const std::string& to, bool replace, int& err);
    // Closes and removes the file, if one was made and not put in place.
    void remove();

  private:
    std::string at(const std::string& name) const;  // the name as the folder's descriptor sees it

    int dirFd_ = -1;  // the folder's descriptor, borrowed; AT_FDCWD when held by its path
    int fd_ = -1;
    std::string dirPath_, name_;
    cleanup::Tracked tracked_;
};

// A name in the folder of a run that did not put out all of its characters: "-INCOMPLETE"
// before the extension ("000003-PRICLIST-20261220-093512-INCOMPLETE.txt", "q1-INCOMPLETE.pdf"),
// the stem shortened where the whole would pass `nameMax` bytes.
// `name` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string fitName(const std::string& name, std::size_t bytes);

std::string incompleteName(const std::string& name, std::size_t nameMax);

// A PDF written to a file as its pages complete.  Bytes the disk cannot take wait in memory
// for the next flush, so a full disk delays the document and never breaks it.  The sink only
// writes: the file's descriptor and name stay with its owner.
//
// With typesetting on, a job that carries a document when the sink is made (jobDocument) is
// typeset: its characters are taken and not drawn, and the document, complete by then, is
// drawn when the sink completes.
class PdfSink {
  public:
    // Writes to `fd`, open on a new file (which the owner closes after the sink is done); the
    // document is titled as `job` says.
    PdfSink(int fd, Paper paper, int linesPerPage, const JobInfo& job = {});
    PdfSink(const PdfSink&) = delete;
    PdfSink& operator=(const PdfSink&) = delete;

    // Takes the bytes when what is waiting went out first; otherwise takes nothing and says
    // why.  A page that completes and does not fit waits for the next write.
    WriteResult write(std::string_view bytes);
    // Writes what is waiting.
    WriteResult flush();
    // Completes the document and writes all of it, asking the user while the disk is full;
    // false when the user gave it up (Ignore) or it failed.
    bool complete();
    int pages() const { return typeset_ ? typeset_->pages() : pages_->pages(); }
    // Whether any of the report's characters were taken.
    bool tookAny() const { return took_; }

  private:
    const std::string& output() const { return typeset_ ? typeset_->output() : pages_->output(); }
    void consume(std::size_t n) { typeset_ ? typeset_->consume(n) : pages_->consume(n); }

    const Document* document_ = nullptr;
    std::unique_ptr<PdfPages> pages_;        // the characters' pages, or
    std::unique_ptr<TypesetPages> typeset_;  // the document's
    int fd_;
    bool took_ = false;
};

}  // namespace tv::printer
