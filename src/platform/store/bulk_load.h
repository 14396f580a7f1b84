// A bulk load: every record of a file that holds none, written front to back as a new data
// file and key file under their ".NEW" names, then put in place of the old pair as one step.
//
// The records take slots in runs: a run is kept in memory up to its bound, sorted by key and
// appended to the new data file, so that each run is a stretch of record numbers in key order.
// While the runs follow one another in key order the key file is written as they come; else it
// is written at the end from the runs merged, read back from the new data file.  Memory stays
// within the run's bound and a read buffer a run, whatever the number of records.
//
// Putting the pair in place: both files are forced to the disk (when syncing), the key file is
// renamed over the old one (a key file of the new pair's identity beside the old data file is
// the commit), then the data file over the old data file, and the old pair's journal is
// removed, the directory forced to the disk after each step.  settleNewPair, run before a pair
// is opened, finishes an interrupted placing or drops the new files of a load that did not get
// that far.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/file_desc.h"
#include "platform/cleanup.h"
#include "platform/store/data_file.h"
#include "platform/store/key_tree.h"

namespace tv::store::detail {

class Loader {
  public:
    // Creates the new files in `dir` (errors 4 and 5 as a Failure, as any I/O fault).  A run
    // holds up to `runBytes` of records.
    Loader(const FileDesc& desc, std::string dir, bool sync, std::size_t runBytes);
    // Removes the new files unless they were put in place.
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // One more record (its image); throws Failure on I/O faults.
    void add(const std::uint8_t* image);
    std::uint32_t count() const { return next_ - 1 + static_cast<std::uint32_t>(run_.size()); }
    // Writes the key file and puts the pair in place: 0, or kDuplicateKey when two records have
    // one key (nothing is then put in place).  Throws Failure on I/O faults; placing() tells
    // whether the new pair had already taken the place of the old one (the next open of the
    // file finishes the step) or not (the old pair is untouched).
    int finish();
    bool placing() const { return placing_; }

  private:
    struct Held {  // a record of the run in memory: the first bytes of its key, its place
        std::uint64_t lead;
        std::uint32_t at;
    };
    void flushRun();
    void writeSlot(const std::uint8_t* image);
    void flushSlots();
    int merge();
    void place();

    const FileDesc& desc_;
    std::string dir_;
    bool sync_;
    std::uint32_t keyLen_, recLen_, slotSize_, perRun_;
    std::string dataTmp_, keyTmp_;
    cleanup::Tracked trackData_, trackKey_;
    int dataFd_ = -1, keyFd_ = -1;
    std::uint64_t uid_;
    std::unique_ptr<KeyFileBuilder> build_;

    // the run in memory: its images and keys, by arrival, and its order
    std::vector<std::uint8_t> images_, keys_;
    std::vector<Held> run_;
    // the runs in the new data file: first record number and count
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_;
    std::uint32_t next_ = 1;  // the record number of the next slot written
    bool inOrder_ = true;     // every record so far in key order, in the key file already
    bool repeated_ = false;   // a key met twice on the way
    std::array<std::uint8_t, kMaxKey> lastKey_{};
    std::vector<std::uint8_t> slots_;  // slots not yet written, from record number slotsFrom_
    std::uint32_t slotsFrom_ = 1;
    bool placing_ = false, placed_ = false;
};

// Before a pair is opened: when a new data file (".NEW") is there, either puts it in place
// (the key file in place names it: the step was committed) or removes the new files.  Throws
// Failure on I/O faults.
void settleNewPair(const FileDesc& desc, const std::string& dir, bool sync);

}  // namespace tv::store::detail
