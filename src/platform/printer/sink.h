// Writing the characters and PDFs of the file destinations, with a full disk as a printer
// that is not ready.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/printer/pdf.h"
#include "platform/printer/printer.h"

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

// A PDF written to a file as its pages complete.  Bytes the disk cannot take wait in memory
// for the next flush, so a full disk delays the document and never breaks it.  The file is
// removed when the sink is destroyed before commit().
class PdfSink {
  public:
    PdfSink(std::string path, Paper paper, int linesPerPage);
    // Writes to `fd`, already open on the new file `path` (as mkstemp makes one), which the
    // sink then owns.  With fd < 0 the file could not be made: every write fails with `err`,
    // and no file is opened by name.
    PdfSink(int fd, int err, std::string path, Paper paper, int linesPerPage);
    ~PdfSink();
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
    // Puts the completed file in place under `finalPath`.
    bool commit(const std::string& finalPath);
    const std::string& path() const { return path_; }
    int pages() const { return pages_.pages(); }

  private:
    bool open();
    std::string path_;
    PdfPages pages_;
    int fd_ = -1, openErr_ = 0;
    bool byName_ = true, owned_ = true, committed_ = false;  // owned_: the file is ours to remove
};

}  // namespace tv::printer
