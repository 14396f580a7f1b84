#include "frame/form.h"

#include <cassert>
#include <vector>

#include "platform/base/errcode.h"
#include "platform/base/keys.h"
#include "platform/store/files.h"

namespace tv {

namespace {

bool blankText(const VarRef& v) {
    return v.text().find_first_not_of(' ') == std::string::npos;
}

// A key value that is not there: a blank string, or a number that is zero.
bool blankKey(const VarRef& v) {
    return v.isString() ? blankText(v) : v.number() == 0;
}

const char* actionMessage(int action) {
    switch (action) {
        case 1:
            return "Record will be Added";
        case 2:
            return "Record will be Changed";
        case 3:
            return "Press Enter to Delete";
        default:
            return "";
    }
}

bool isField(screen::Kind k) {
    using screen::Kind;
    return k == Kind::Entry || k == Kind::Menu || k == Kind::Pause || k == Kind::Point;
}

// The number of the field of `s` whose variable is `var`; 0 when there is none.
int fieldOf(const screen::ScreenDef& s, const VarRef& var) {
    int n = 0;
    for (const screen::Element& e : s.elements) {
        if (!isField(e.kind)) continue;
        ++n;
        if (e.var.ptr == var.ptr && e.var.type == var.type) return n;
    }
    return 0;
}

// Field n of `s` (1-based).
[[maybe_unused]] const screen::Element& fieldAt(const screen::ScreenDef& s, int n) {
    for (const screen::Element& e : s.elements)
        if (isField(e.kind) && --n == 0) return e;
    return s.elements.back();
}

// The screen of the form that runs, the innermost one when a form opens a table that runs
// another form.
const screen::ScreenDef* g_running = nullptr;

// Makes a form's screen the running one for its lifetime.
class Running {
  public:
    explicit Running(const screen::ScreenDef& s) : outer_(g_running) { g_running = &s; }
    ~Running() { g_running = outer_; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

  private:
    const screen::ScreenDef* outer_;
};

// A PUT or DELETE refused because the record is no longer as the form read it.
constexpr int kChangedByAnother = 50;

class Cycle {
  public:
    explicit Cycle(const FormSpec& s)
        : spec_(s),
          keyField_(fieldOf(s.screen, s.key)),
          confirmField_(s.screen.fieldCount()),
          writeField_(confirmField_ - 1) {
        assert(keyField_ > 1 && keyField_ < writeField_);
        assert(fieldAt(s.screen, writeField_).kind == screen::Kind::Entry &&
               !fieldAt(s.screen, writeField_).picture);
        assert(fieldAt(s.screen, confirmField_).kind == screen::Kind::Pause);
        for (const FieldRule& r : spec_.rules) {
            ruleFields_.push_back(fieldOf(s.screen, r.var));
            assert(ruleFields_.back() > keyField_ && ruleFields_.back() < writeField_);
        }
    }

    void run() {
        // The key, write and confirm fields come before the checks, in this order.
        std::vector<FieldHandler> fields{
            {1, [this] { return firstField(); }},
            {keyField_, [this] { return keyField(); }},
            {writeField_, [this] { return write(); }},
            {confirmField_, [this] { return confirm(); }},
        };
        for (std::size_t i = 0; i < spec_.rules.size(); ++i)
            fields.push_back(
                {ruleFields_[i], [this, i] { return check(spec_.rules[i], ruleFields_[i]); }});
        runProcedure({
            .screen = spec_.screen,
            .fields = fields,
            // The record being edited, by record number: none for an addition (nor a
            // deletion, which never passes the key field); and the version it was read in.
            .opened =
                [this] {
                    if (GLO.ACTION == 2) remembered_ = store::pointer(spec_.file);
                    if (GLO.ACTION == 2 || GLO.ACTION == 3) version_ = store::version(spec_.file);
                },
            .beforePass =
                [this] {
                    SCREENVAR(spec_.messageVar) = centred(GLO.MESSAGE.view(), 30);
                    if (spec_.beforeAccept) spec_.beforeAccept();
                    return Next::Go;
                },
            .accepted = [] { GLO.MESSAGE = actionMessage(GLO.ACTION); },
        });
        endTogether(false);  // (the form is never left between the two; were it, nothing goes)
    }

  private:
    // Field 1, when it was not left with Esc.
    Next firstField() {
        if (GLO.ACTION == 3) return back(confirmField_, false);
        return Next::Go;
    }

    Next keyField() {
        if (blankKey(spec_.key)) return back(keyField_, true);
        // Another record with this key?  The key ignores letter case, so "abc" finds "ABC".
        GET(KeyRef{spec_.file});
        const bool found = errorTextBlank();
        const bool other = found && store::pointer(spec_.file) != remembered_;
        if (other) store::blankRec(spec_.file);
        // Make the record being edited the current one again, with the screen's values in the
        // buffer (for an addition nothing is found and the buffer keeps what it has).
        store::getByPointer(spec_.file, remembered_);
        READFIELDS();
        if (!other) return Next::Go;
        GLO.MESSAGE = "DUPLICATE NOT ALLOWED";
        return back(keyField_, true);
    }

    static Next check(const FieldRule& r, int field) {
        switch (r.rule) {
            case Rule::NotBlank:
                if (blankText(r.var)) return back(field, true);
                return Next::Go;
            case Rule::NotZero:
                if (r.var.number() == 0) return back(field, true);
                return Next::Go;
            case Rule::Own:
                break;
        }
        return r.own ? r.own() : Next::Go;
    }

    // A change or deletion writes only the record as the form read it.
    Next write() {
        const FileId f = spec_.file;
        const std::int32_t recno = store::pointer(f);
        if (GLO.ACTION == 1) store::add(f);
        if (GLO.ACTION == 2) {
            store::expectVersion(f, version_);
            store::put(f);
        }
        if (GLO.ACTION == 3) {
            store::expectVersion(f, version_);
            store::del(f);
            endTogether(errorTextBlank());
        }
        if (!errorTextBlank()) {
            const bool changed = ERRCODE() == kChangedByAnother;
            STOPBOX(ERRTEXT());
            if (changed && GLO.ACTION != 1 && reread(recno)) {
                // Another program changed the record since the form read it: the form shows
                // the record as it is now, and the user starts again from it.
                return back(GLO.ACTION == 3 ? confirmField_ : keyField_, false);
            }
            // Nothing was written: the caller must see a form that was left, not a record
            // that was written, so GLO.ACTION keeps its value.
            return Next::Leave;
        }
        GLO.ACTION = 0;
        return Next::Leave;
    }

    // The record `recno` read again from the file, with its version, and shown; false when
    // it is no longer there (another program deleted it).
    bool reread(std::int32_t recno) {
        store::getByPointer(spec_.file, recno);
        if (!errorTextBlank()) return false;
        version_ = store::version(spec_.file);
        SHOWFIELDS();
        return true;
    }

    Next confirm() {
        const int k = LASTKEY();
        if (k != key::Enter && k != key::CtrlEnter) return back(confirmField_, true);
        if (spec_.confirmed && stillAsRead()) {
            beginTogether();
            spec_.confirmed();
        }
        return back(writeField_, false);
    }

    // On a database server (where records have versions), what goes with a deletion and the
    // deletion itself are one transaction, committed when the deletion was made and dropped
    // otherwise (the deletion's error code stays).  A data folder has one program at a time.
    void beginTogether() {
        if (version_ == 0) return;
        store::beginBatch(spec_.file);
        if (spec_.confirmedWrites) store::beginBatch(*spec_.confirmedWrites);
        together_ = true;
    }
    void endTogether(bool deleted) {
        if (!together_) return;
        together_ = false;
        if (deleted && (!spec_.confirmedWrites || store::commitBatch(*spec_.confirmedWrites))) {
            store::commitBatch(spec_.file);
            return;
        }
        const int code = ERRCODE();
        if (spec_.confirmedWrites) store::abortBatch(*spec_.confirmedWrites);
        store::abortBatch(spec_.file);
        setErrorCode(code);
    }

    // Whether the record is still as the form read it.  What goes with a deletion (a quote's
    // items) stays when another program changed or deleted the record since: the deletion
    // itself is then refused.  A store without record versions has one program at a time.
    bool stillAsRead() {
        if (version_ == 0) return true;
        store::getByPointer(spec_.file, store::pointer(spec_.file));
        return errorTextBlank() && store::version(spec_.file) == version_;
    }

    static Next back(int field, bool beep) {
        if (beep) SOUND();
        GOTOFIELD(field);
        return Next::Again;
    }

    const FormSpec& spec_;
    // Field numbers found on the screen.
    const int keyField_, confirmField_, writeField_;
    std::vector<int> ruleFields_;  // of spec_.rules, in their order
    std::int32_t remembered_ = 0;
    std::uint64_t version_ = 0;  // of the record being changed or deleted, as the form read it
    bool together_ = false;      // a deletion's transaction is open
};

}  // namespace

void runForm(const FormSpec& form) {
    const Running running(form.screen);
    Cycle(form).run();
}

bool lookupInTable(void (*table)()) {
    const std::int16_t saved = GLO.ACTION;
    GLO.ACTION = 4;
    table();
    const bool chosen = GLO.ACTION == 0;
    GLO.ACTION = saved;
    return chosen;
}

int formField(const VarRef& var) {
    assert(g_running && fieldOf(*g_running, var) > 0);
    return g_running ? fieldOf(*g_running, var) : 0;
}

Next pickFromTable(void (*table)(), const VarRef& into, const VarRef& picked) {
    const int field = formField(into);
    const bool chosen = lookupInTable(table);
    into.setText(picked.text());
    SHOWFIELDS(field, field);
    if (chosen) return Next::Go;
    GOTOFIELD(field);
    return Next::Again;
}

std::string centred(std::string_view s, std::size_t width) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return std::string(width, ' ');
    s = s.substr(b, s.find_last_not_of(' ') - b + 1);
    if (s.size() > width) s = s.substr(0, width);
    const std::size_t left = (width - s.size()) / 2;
    std::string out(left, ' ');
    out += s;
    out.resize(width, ' ');
    return out;
}

}  // namespace tv
