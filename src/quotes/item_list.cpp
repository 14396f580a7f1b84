// The item list.  Between user actions: the table holds the positions of the quote's items
// ordered by quote key and item key, the page shows the entries from the top index on, and
// the bar is on a listed entry.  The table's entry buffer is the "current entry": adding,
// reading and locating work through it, and a page fill puts the bar on the entry it holds
// when that entry is on the page.
#include "quotes/item_list.h"

#include <algorithm>
#include <vector>

#include "data/records.h"
#include "frame/procedure.h"
#include "frame/procedures.h"
#include "frame/quote_items.h"
#include "platform/base/keys.h"
#include "platform/store/files.h"
#include "platform/table/table.h"

namespace tv::quotes {

Str<10> quoteKey(const Str<10>& qtid) {
    Str<10> k = qtid;
    for (char& c : k.bytes) c = static_cast<char>(keyByte(static_cast<std::uint8_t>(c)));
    return k;
}

namespace {

class List {
  public:
    explicit List(const ItemListMember& m) : m_(m) {}
    // Every way out of the list: the table emptied, GLO.ACTION as the caller left it.
    ~List() {
        t_.empty();
        GLO.ACTION = static_cast<std::int16_t>(saved_);
    }
    void run();

  private:
    std::int32_t entries() const { return t_.count(); }
    std::int32_t& current() { return t_.entry.position; }
    void setBar(std::int32_t row) { m_.barRow = static_cast<std::uint8_t>(row); }
    int listHeight() const { return m_.perPage * m_.rowsPerEntry; }

    void load();
    static bool ofTheQuote();
    static ItemEntry bufferEntry();
    void addBuffer();
    void addEntry(const ItemEntry& e);
    void sortAndLocate();
    void fillPage();
    void showRow(int row);
    bool fetchBarItem();
    void callForm(int action);

    Next stopField();
    Next listField();
    Next rebuild();

  public:
    // The handlers of the keys that end the list field.
    Next change();
    Next insert();
    Next remove();
    Next down();
    Next up();
    Next pageDown();
    Next pageUp();
    Next last();
    Next first();

  private:
    const ItemListMember& m_;
    table::Table<ItemEntry> t_;
    std::int32_t saved_ = GLO.ACTION;
    std::int32_t top_ = 1;
    int listRow_ = 0, listCol_ = 0;
    bool loaded_ = true;
};

struct KeyAction {
    int key;
    Next (List::*act)();
};

// Reads the quote's run of keys in the item file and lists the quote's items from the top.
// The items go into the table in record-number order, the order a pass over the whole file
// meets them in, so that a full table keeps the same ones whichever way the file was read.
void List::load() {
    t_.empty();
    std::vector<ItemEntry> found;
    setAtQuote(QTN.QTNO);
    while (!EOF_(QUO)) {
        NEXT(QUO);
        if (!errorTextBlank() || pastQuote(QTN.QTNO)) break;
        if (ofTheQuote()) found.push_back(bufferEntry());
    }
    std::sort(found.begin(), found.end(),
              [](const ItemEntry& a, const ItemEntry& b) { return a.position < b.position; });
    for (const ItemEntry& e : found) addEntry(e);
    sortAndLocate();
    top_ = 1;
    current() = -1;
    fillPage();
}

// An item is the quote's when its stored quote number is the quote's, letter for letter: an
// item whose number differs in letter case only has the quote's key but is not listed.
// Strings of one length compare equal, padding and all, exactly when their bytes do.
bool List::ofTheQuote() {
    return QUO.QTID.bytes == QTN.QTNO.bytes;
}

ItemEntry List::bufferEntry() {
    return {POINTER(QUO), quoteKey(QUO.QTID), QUO.QTITM};
}

// The record in the QUO buffer into the table, when it belongs to the quote.
void List::addBuffer() {
    if (ofTheQuote()) addEntry(bufferEntry());
}

// A full table refuses the entry with a message and a beep; loading goes on.
void List::addEntry(const ItemEntry& e) {
    t_.entry = e;
    if (!t_.add()) {
        GLO.MESSAGE = t_.errText();
        SOUND();
    }
}

// Orders the table by quote key and, within it, item key (two stable sorts), and sets the top
// index to the current entry's place (one past the last when it is not in the table).
void List::sortAndLocate() {
    const std::int32_t remembered = current();
    t_.sort(&ItemEntry::itemKey);
    t_.sort(&ItemEntry::quoteKey);
    for (top_ = 1; top_ <= entries(); ++top_) {
        t_.read(top_);
        if (current() == remembered) break;
    }
}

// Shows the page from the top index (pulled back so that the page is full when it can be),
// with the bar on the current entry when it is on the page and otherwise on its row.
void List::fillPage() {
    if (top_ > entries() - m_.perPage + 1) top_ = entries() - m_.perPage + 1;
    if (top_ < 1) top_ = 1;
    const std::int32_t remembered = current();
    std::int32_t row = m_.barRow;
    for (int r = 1; r <= m_.perPage; ++r) {
        showRow(r);
        if (current() == remembered) row = r;
    }
    setBar(row > entries() ? entries() : row);
    BLANKREC(QUO);
    if (entries() < m_.perPage)
        CLEARAREA(listRow_ + m_.rowsPerEntry * entries(), listCol_,
                  m_.rowsPerEntry * (m_.perPage - entries()), m_.listWidth);
}

// Entry slot `row` of the page; a slot without an entry, or whose record cannot be read,
// keeps what it shows.
void List::showRow(int row) {
    setBar(row);
    current() = 0;
    if (!t_.read(top_ + row - 1)) return;
    GET(QUO, current());
    if (!errorTextBlank()) return;
    m_.showEntry();
}

// The highlighted item into the QUO buffer as the file's current record; false when it
// cannot be read.
bool List::fetchBarItem() {
    t_.read(top_ + m_.barRow - 1);
    GET(QUO, current());
    return errorTextBlank();
}

void List::callForm(int action) {
    GLO.ACTION = static_cast<std::int16_t>(action);
    if (action == 1) {
        UPDQTE();
    } else {
        UPDQTE2();
    }
}

// Reached at the start and when the user leaves the list backwards (other than with Esc).
Next List::stopField() {
    if (!loaded_) return Next::Leave;
    top_ = 1;
    setBar(1);
    load();
    loaded_ = true;
    return Next::Go;
}

constexpr KeyAction kKeys[] = {
    {key::Enter, &List::change},   {key::CtrlEnter, &List::change}, {key::Ins, &List::insert},
    {key::Del, &List::remove},     {key::Down, &List::down},        {key::Up, &List::up},
    {key::PgDn, &List::pageDown},  {key::PgUp, &List::pageUp},      {key::CtrlPgDn, &List::last},
    {key::CtrlPgUp, &List::first},
};

Next List::listField() {
    if (entries() == 0) {
        // An empty quote opens the add form at once; leaving it empty leaves the list.
        BLANKREC(QUO);
        READFIELDS();
        callForm(1);
        if (GLO.ACTION == 0) {
            addBuffer();
            sortAndLocate();
            fillPage();
        }
        if (entries() == 0) {
            loaded_ = false;
            GOTOFIELD(1);
            return Next::Again;
        }
        return Next::Go;
    }
    for (const KeyAction& k : kKeys)
        if (k.key == LASTKEY()) return (this->*k.act)();
    return Next::Go;
}

// A write that failed leaves GLO.ACTION as it was, so the table stays as it was.
Next List::change() {
    if (!fetchBarItem()) return rebuild();
    callForm(2);
    if (GLO.ACTION == 0) {
        t_.removeLastRead();
        addBuffer();
        sortAndLocate();
        fillPage();
    }
    return Next::Go;
}

Next List::insert() {
    BLANKREC(QUO);
    READFIELDS();
    callForm(1);
    if (GLO.ACTION == 0) {
        addBuffer();
        sortAndLocate();
        fillPage();
    }
    return Next::Go;
}

Next List::remove() {
    if (!fetchBarItem()) return rebuild();
    callForm(3);
    if (GLO.ACTION == 0) {
        t_.removeLastRead();
        fillPage();
    }
    return Next::Go;
}

// The listed record is gone from the file: the table is read again from the file.
Next List::rebuild() {
    GLO.MESSAGE = ERRTEXT();
    GOTOFIELD(kListField);
    load();
    return Next::Again;
}

// The bar was on the last slot: one entry on, the list scrolled and one slot drawn.
Next List::down() {
    if (top_ <= entries() - m_.perPage) {
        SCROLLAREA(listRow_, listCol_, listHeight(), m_.listWidth, FIELDHEIGHT(kListField));
        ++top_;
        showRow(m_.barRow);
    }
    return Next::Go;
}

Next List::up() {
    if (top_ > 1) {
        --top_;
        SCROLLAREA(listRow_, listCol_, listHeight(), m_.listWidth, -FIELDHEIGHT(kListField));
        showRow(m_.barRow);
    }
    return Next::Go;
}

Next List::pageDown() {
    if (top_ >= entries() - m_.perPage + 1) setBar(m_.perPage);
    top_ += m_.perPage;
    current() = -1;
    fillPage();
    return Next::Go;
}

Next List::pageUp() {
    if (top_ == 1) setBar(1);
    top_ -= m_.perPage;
    current() = -1;
    fillPage();
    return Next::Go;
}

Next List::last() {
    top_ = entries() - m_.perPage + 1;
    setBar(m_.perPage);
    current() = -1;
    fillPage();
    return Next::Go;
}

Next List::first() {
    top_ = 1;
    setBar(1);
    current() = -1;
    fillPage();
    return Next::Go;
}

void List::run() {
    const FieldHandler fields[] = {{1, [this] { return stopField(); }},
                                   {kListField, [this] { return listField(); }}};
    runProcedure({.screen = m_.screen,
                  .fields = fields,
                  .pass = {.readTo = kListField - 1, .resume = kListField, .own = kListField},
                  .showFields = false,
                  .opened =
                      [this] {
                          top_ = 1;
                          setBar(1);
                          listRow_ = FIELDROW(kListField);
                          listCol_ = FIELDCOL(kListField);
                          loaded_ = true;
                      },
                  .beforePass =
                      [this] {
                          GLO.ACTION = static_cast<std::int16_t>(saved_);
                          m_.heading();
                          return Next::Go;
                      },
                  .accepted = [] { GLO.MESSAGE = ""; }});
}

}  // namespace

void runItemList(const ItemListMember& m) {
    List l(m);
    l.run();
}

}  // namespace tv::quotes
