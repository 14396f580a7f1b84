// The in-memory table service: a list of fixed entries kept in memory for the life of one
// procedure, with one entry buffer through which entries go in and come out.
//
//   table::Table<ItemEntry> t;
//   t.entry = {pos, key, item};
//   if (!t.add()) show(t.errText());      // the table could not take another entry
//   t.sort(&ItemEntry::item);               // stable: equal entries keep their order
//   if (t.read(3)) use(t.entry);            // 1-based; outside the table the buffer stays
//   t.removeLastRead();
//
// Every operation first clears the error text; a failed one sets it and leaves the table and
// the entry buffer as they were.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace tv::table {

// The most entries a table takes; 0 (the default) leaves the limit to the memory there is.
// Tests set a small figure to reach the "table full" path.
void setCapacity(std::size_t entries);
std::size_t capacity();

inline constexpr const char* kFullText = "INSUFFICIENT MEMORY";
inline constexpr const char* kOutsideText = "ENTRY NOT IN TABLE";

template <class E>
class Table {
  public:
    E entry{};  // the entry buffer

    // Removes every entry (the buffer keeps its value).
    void empty() {
        error_.clear();
        entries_.clear();
        lastRead_ = 0;
    }

    // Appends the buffer at the end.  False, with the error text set, when the table cannot
    // take another entry.
    bool add() {
        error_.clear();
        const std::size_t cap = capacity();
        if (cap != 0 && entries_.size() >= cap) return fail(kFullText);
        try {
            entries_.push_back(entry);
        } catch (const std::bad_alloc&) {
            return fail(kFullText);
        }
        return true;
    }

    // Orders the entries by one field; entries with equal values keep their order, so that a
    // sort on the minor field followed by one on the major field orders by both.
    template <class F>
    void sort(F E::*field) {
        error_.clear();
        std::stable_sort(entries_.begin(), entries_.end(),
                         [field](const E& a, const E& b) { return a.*field < b.*field; });
        lastRead_ = 0;
    }

    // The entry at a 1-based position into the buffer.  False, with the error text set and the
    // buffer as it was, outside the table.
    bool read(std::int32_t position) {
        error_.clear();
        if (position < 1 || static_cast<std::size_t>(position) > entries_.size())
            return fail(kOutsideText);
        entry = entries_[static_cast<std::size_t>(position - 1)];
        lastRead_ = position;
        return true;
    }

    // Deletes the entry the last read() gave; the entries after it move up by one.  False when
    // no entry has been read since the table last changed order or lost that entry.
    bool removeLastRead() {
        error_.clear();
        if (lastRead_ < 1 || static_cast<std::size_t>(lastRead_) > entries_.size())
            return fail(kOutsideText);
        entries_.erase(entries_.begin() + (lastRead_ - 1));
        lastRead_ = 0;
        return true;
    }

    std::int32_t count() const { return static_cast<std::int32_t>(entries_.size()); }
    // Blank after an operation that worked.
    const std::string& errText() const { return error_; }

  private:
    bool fail(const char* text) {
        error_ = text;
        return false;
    }

    std::vector<E> entries_;
    std::int32_t lastRead_ = 0;  // position of the entry last read, 0 for none
    std::string error_;
};

}  // namespace tv::table
