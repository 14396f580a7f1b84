// The browse table family.  Between user actions the table keeps one invariant: rows 1 to
// `shown` show consecutive records of the key in key order, the rows below are blank, and the
// record of row `shown`, the bottom record of the page, is the one the next action counts
// from.  The table remembers that record's number itself, whenever the page changes, and every
// action that moves through the file starts by reading it back (which makes it current with
// the file positioned on it): a form, a lookup or a duplicate check may have moved the file
// anywhere, and a SKIP moves the position without making a record current, so neither the
// file's position nor its current record is trusted from one action to the next.
//
// When the records are shared with other programs, the bottom record may be gone when it is
// read back.  The table keeps its key as well, and then starts from the place in the key where
// the record was: each action counts from there as it would from the record, and the page it
// fills shows the file as it is now.
#include "masters/browse_table.h"

#include <algorithm>
#include <array>
#include <string>

#include "frame/procedure.h"
#include "platform/base/keys.h"
#include "platform/store/files.h"

namespace tv::masters {
namespace {

namespace st = tv::store;

bool isLocatorKey(int k) {
    return k >= 32 && k <= 254;
}

std::string withoutTrailingBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class Table {
  public:
    explicit Table(const TableMember& m) : m_(m), f_(m.file) {}
    void run();

  private:
    std::uint8_t& bar() { return m_.barRow; }
    void setBar(std::int32_t row) { m_.barRow = static_cast<std::uint8_t>(row); }

    // Shows the record buffer in the row the bar index selects.
    void showRow() { SHOWVARS(); }
    void fillPage();
    void toBottom();
    void rememberBottom();
    bool readBarRecord();
    void shiftRows(int by);
    void locate();
    void repositionAfterWrite();
    void callForm(int action) {
        filled_ = -1;  // a form may have added or deleted records
        GLO.ACTION = static_cast<std::int16_t>(action);
        m_.form();
    }

    void opened();
    Next emptyFile();
    Next locatorField();
    Next barField();
    void typeLocator(int k);

    // The handlers of the keys that end the bar field (kKeys), each run with the bottom record
    // current.
    Next insert();
    Next pick();
    Next change();
    Next remove();
    Next scrollDown();
    Next scrollUp();
    Next pageDown();
    Next pageUp();
    Next lastPage();
    Next firstPage();

    struct KeyAction {
        int key;
        Next (Table::*act)();
    };
    static const KeyAction kKeys[];

    const TableMember& m_;
    const FileId f_;
    int listTop_ = 0, listLeft_ = 0;
    std::int32_t shown_ = 0;
    std::int32_t bottom_ = 0;  // record number of the page's bottom record; 0 = none
    std::string bottomKey_;    // and its key value
    // The rows the last page fill showed, when no form has run since; -1 otherwise.  A fill
    // shows a whole page, or every record when the file has fewer, so between forms this is
    // the file's count up to a page, as of the fill: the count is not asked for again before
    // each pass, and another program's additions and deletions show at the next fill.
    std::int32_t filled_ = -1;
    // The record number each row shows, as it was read for the row (0: a blank row).
    std::array<std::int32_t, kPageSize> rows_{};
    std::int32_t savedAction_ = 0;
    std::int32_t target_ = 0;
    std::int32_t typed_ = 0;
    std::string locator_;  // the typed characters, `typed_` of them
};

// Shows the 18 records that follow the current record, or the last 18 records of the file,
// or the whole file when it has fewer; the bar stays on its row unless `target_` is on the
// page, and the current record ends as the page's bottom record.
void Table::fillPage() {
    st::skip(f_, kPageSize - 1);
    if (st::eof(f_)) {
        st::setKey(f_);
        st::skip(f_, -kPageSize);
    } else {
        st::skip(f_, -(kPageSize - 1));
    }
    std::int32_t keep = bar();
    std::int32_t n = 0;
    for (int row = 1; row <= kPageSize; ++row) {
        if (st::eof(f_)) break;
        setBar(row);
        st::next(f_);
        showRow();
        rows_[static_cast<std::size_t>(n)] = st::pointer(f_);
        ++n;
        if (st::pointer(f_) == target_) keep = row;
    }
    std::fill(rows_.begin() + n, rows_.end(), 0);
    rememberBottom();
    setBar(keep);
    st::blankRec(f_);
    if (n < kPageSize) CLEARAREA(listTop_ + n, listLeft_, kPageSize - n, m_.listWidth);
    filled_ = n;
}

// The bottom record current, the file positioned on it; when another program has deleted it,
// the file positioned where its key was, between the records before and after it.
void Table::toBottom() {
    if (bottom_ == 0) return;
    st::getByPointer(f_, bottom_);
    if (errorTextBlank()) return;
    st::blankRec(f_);
    m_.keyField.setText(bottomKey_);
    st::setKeyAt(f_);
}

// The current record is the page's bottom record.
void Table::rememberBottom() {
    bottom_ = st::pointer(f_);
    bottomKey_ = bottom_ != 0 ? m_.keyField.text() : std::string();
}

// The highlighted record into the buffer, as the current record.  False when the record
// found there is not the one the row shows (another program deleted or added records above
// the bar since the row was shown, on a database server): the page is then shown again from
// the record before its first row, as it is now, the bar on the same row, and nothing is done
// with it.  A data folder has one program at a time.
bool Table::readBarRecord() {
    st::skip(f_, -(shown_ - bar() + 1));
    st::next(f_);
    if (st::version(f_) == 0 || st::pointer(f_) == rows_[static_cast<std::size_t>(bar() - 1)])
        return true;
    SOUND();
    st::skip(f_, -static_cast<std::int32_t>(bar()));
    fillPage();
    return false;
}

// The rows' record numbers after the list scrolled `by` rows (up when positive).
void Table::shiftRows(int by) {
    if (by > 0)
        std::shift_left(rows_.begin(), rows_.end(), by);
    else
        std::shift_right(rows_.begin(), rows_.end(), -by);
}

// The page starts with the first record whose key is at or after the key field's value (or
// is the last page), with the bar on that record.
void Table::locate() {
    st::setKeyAt(f_);
    if (st::eof(f_)) {
        st::previous(f_);
    } else {
        st::next(f_);
    }
    target_ = st::pointer(f_);
    st::skip(f_, -1);
    fillPage();
}

// After a form added or changed the record now in the buffer: the page starts with it.
void Table::repositionAfterWrite() {
    target_ = st::pointer(f_);
    st::setKeyAt(f_);
    st::skip(f_, -1);
    fillPage();
}

// The first page: in lookup mode at the record the caller's key value names, or the last one
// when every key is smaller, with the bar on it and that record in the buffer; otherwise from
// the first record.
void Table::opened() {
    setBar(1);
    listTop_ = FIELDROW(kBarField);
    listLeft_ = FIELDCOL(kBarField);
    if (GLO.ACTION == 4) {
        locate();
        if (target_ != 0) st::getByPointer(f_, target_);
    } else {
        st::setKey(f_);
        fillPage();
    }
}

// The file is empty: the form adds the first record, or the table returns.
Next Table::emptyFile() {
    st::blankRec(f_);
    callForm(1);
    if (st::keyCount(f_) == 0) return Next::Leave;
    st::setKey(f_);
    fillPage();
    setBar(1);
    shown_ = 1;
    return Next::Go;
}

// Field 2, the stop before the bar: Esc or Up on the bar come back to it and go on back to
// field 1 with the locator cleared; coming from field 1 it starts the locator.
Next Table::locatorField() {
    if (LASTKEY() == key::Esc || LASTKEY() == key::Up) {
        locator_.clear();
        SCREENVAR(kLocatorVar) = locator_;
        GOTOFIELD(1);
        PLACECURSOR(OFF);
    } else {
        typed_ = 0;
        ScreenVar loc = SCREENVAR(kLocatorVar);
        PLACECURSOR(FIELDROW(loc), FIELDCOL(loc));
    }
    return Next::Go;
}

// The locator text after key `k`: a character is added (up to the key's width), Backspace
// takes the last one back, any other key clears it.
void Table::typeLocator(int k) {
    const auto width = static_cast<std::int32_t>(m_.locatorWidth);
    if (isLocatorKey(k)) {
        if (typed_ < width) {
            locator_.resize(static_cast<std::size_t>(typed_));
            locator_ += static_cast<char>(k);
            ++typed_;
        }
    } else if (k == key::Backspace) {
        if (typed_ > 0) {
            --typed_;
            locator_.resize(static_cast<std::size_t>(typed_));
        }
    } else {
        typed_ = 0;
        locator_.clear();
    }
    ScreenVar loc = SCREENVAR(kLocatorVar);
    loc = locator_;
    PLACECURSOR(FIELDROW(loc), FIELDCOL(loc) + typed_);
    m_.keyField.setText(withoutTrailingBlanks(locator_));
}

const Table::KeyAction Table::kKeys[] = {
    {key::Ins, &Table::insert},        {key::Enter, &Table::pick},
    {key::CtrlEnter, &Table::change},  {key::Del, &Table::remove},
    {key::Down, &Table::scrollDown},   {key::Up, &Table::scrollUp},
    {key::PgDn, &Table::pageDown},     {key::PgUp, &Table::pageUp},
    {key::CtrlPgDn, &Table::lastPage}, {key::CtrlPgUp, &Table::firstPage},
};

// Field 3, the bar.
Next Table::barField() {
    const int k = LASTKEY();
    typeLocator(k);

    // More locator keys are waiting after a locator key: search once, after the last of
    // them.  Any other key (Ins, Enter, Del, paging) is acted on even when typing follows it
    // at once, so that a key typed ahead is never lost.
    const bool editing = isLocatorKey(k) || k == key::Backspace;
    const int waiting = PEEKKEY();
    if (editing && (isLocatorKey(waiting) || waiting == key::Backspace)) return Next::Go;
    if (typed_ > 0) locate();

    // Every action starts from the bottom record, wherever the last action, a form, a lookup
    // or a duplicate check left the file.  A key without an action leaves the file and the
    // buffer as they are: in lookup mode, Esc still hands back the record the table started at.
    for (const KeyAction& a : kKeys) {
        if (a.key != k) continue;
        toBottom();
        return (this->*a.act)();
    }
    return Next::Go;
}

Next Table::insert() {
    st::blankRec(f_);
    callForm(1);
    if (GLO.ACTION == 0) repositionAfterWrite();
    return Next::Go;
}

// Enter: in lookup mode the highlighted record is the pick; otherwise as Ctrl-Enter.
Next Table::pick() {
    if (GLO.ACTION != 4) return change();
    if (!readBarRecord()) return Next::Go;
    GLO.ACTION = 0;
    return Next::Leave;
}

Next Table::change() {
    if (!readBarRecord()) return Next::Go;
    callForm(2);
    if (GLO.ACTION == 0) repositionAfterWrite();
    return Next::Go;
}

Next Table::remove() {
    if (!readBarRecord()) return Next::Go;
    callForm(3);
    if (GLO.ACTION == 0) {
        st::skip(f_, -static_cast<std::int32_t>(bar()));
        fillPage();
    }
    return Next::Go;
}

// The bar was on the last row.
Next Table::scrollDown() {
    if (!st::eof(f_)) {
        SCROLLAREA(listTop_, listLeft_, kPageSize, m_.listWidth, FIELDHEIGHT(kBarField));
        st::next(f_);
        rememberBottom();
        showRow();
        shiftRows(1);
        rows_.back() = st::pointer(f_);
    }
    return Next::Go;
}

// The bar was on row 1.
Next Table::scrollUp() {
    st::skip(f_, -(kPageSize - 1));
    if (!st::bof(f_)) {
        st::previous(f_);
        if (errorTextBlank()) {
            SCROLLAREA(listTop_, listLeft_, kPageSize, m_.listWidth, -1);
            showRow();
            shiftRows(-1);
            rows_.front() = st::pointer(f_);
            // The record that was on row 17 is the new bottom record.
            st::skip(f_, kPageSize - 2);
            st::next(f_);
            rememberBottom();
        }
    }
    return Next::Go;
}

Next Table::pageDown() {
    if (st::eof(f_)) {
        setBar(shown_);
    } else {
        fillPage();
    }
    return Next::Go;
}

Next Table::pageUp() {
    st::skip(f_, -(kPageSize - 1));
    if (st::bof(f_)) {
        setBar(1);
    } else {
        st::skip(f_, -(kPageSize + 1));
        fillPage();
    }
    return Next::Go;
}

Next Table::lastPage() {
    setBar(shown_);
    if (!st::eof(f_)) {
        st::setKey(f_);
        st::skip(f_, -kPageSize);
        fillPage();
    }
    return Next::Go;
}

Next Table::firstPage() {
    st::setKey(f_);
    setBar(1);
    fillPage();
    return Next::Go;
}

void Table::run() {
    savedAction_ = GLO.ACTION;
    const FieldHandler fields[] = {{2, [this] { return locatorField(); }},
                                   {kBarField, [this] { return barField(); }}};
    runProcedure({.screen = m_.screen,
                  .fields = fields,
                  .pass = {.readTo = kBarField - 1, .resume = kBarField, .own = kBarField},
                  .showFields = false,
                  .opened = [this] { opened(); },
                  .beforePass =
                      [this] {
                          const std::int32_t n = filled_ >= 0 ? filled_ : st::keyCount(f_);
                          shown_ = std::min(n, kPageSize);
                          GLO.ACTION = static_cast<std::int16_t>(savedAction_);
                          target_ = 0;
                          return n == 0 ? emptyFile() : Next::Go;
                      }});
}

}  // namespace

void runTable(const TableMember& m) {
    Table t(m);
    t.run();
}

}  // namespace tv::masters
