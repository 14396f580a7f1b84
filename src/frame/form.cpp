#include "frame/form.h"

#include <vector>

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

class Cycle {
  public:
    explicit Cycle(const FormSpec& s) : spec_(s) {}

    void run() {
        // The key, write and confirm fields come before the checks, in this order.
        std::vector<FieldHandler> fields{
            {1, [this] { return firstField(); }},
            {spec_.keyField, [this] { return keyField(); }},
            {spec_.writeField, [this] { return write(); }},
            {spec_.confirmField, [this] { return confirm(); }},
        };
        for (const FieldRule& r : spec_.rules)
            fields.push_back({r.field, [this, &r] { return check(r); }});
        runProcedure({
            .screen = spec_.screen,
            .fields = fields,
            // The record being edited, by record number: none for an addition (nor a
            // deletion, which never passes the key field).
            .opened =
                [this] {
                    if (GLO.ACTION == 2) remembered_ = store::pointer(spec_.file);
                },
            .beforePass =
                [this] {
                    SCREENVAR(spec_.messageVar) = centred(GLO.MESSAGE.view(), 30);
                    if (spec_.beforeAccept) spec_.beforeAccept();
                    return Next::Go;
                },
            .accepted = [] { GLO.MESSAGE = actionMessage(GLO.ACTION); },
        });
    }

  private:
    // Field 1, when it was not left with Esc.
    Next firstField() {
        if (GLO.ACTION == 3) return back(spec_.confirmField, false);
        return Next::Go;
    }

    Next keyField() {
        if (blankKey(spec_.key)) return back(spec_.keyField, true);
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
        return back(spec_.keyField, true);
    }

    Next check(const FieldRule& r) {
        switch (r.rule) {
            case Rule::NotBlank:
                if (blankText(r.var)) return back(r.field, true);
                return Next::Go;
            case Rule::NotZero:
                if (r.var.number() == 0) return back(r.field, true);
                return Next::Go;
            case Rule::Own:
                break;
        }
        return r.own ? r.own() : Next::Go;
    }

    Next write() {
        const FileId f = spec_.file;
        if (GLO.ACTION == 1) store::add(f);
        if (GLO.ACTION == 2) store::put(f);
        if (GLO.ACTION == 3) store::del(f);
        if (!errorTextBlank()) {
            // Nothing was written: the caller must see a form that was left, not a record
            // that was written, so GLO.ACTION keeps its value.
            STOPBOX(ERRTEXT());
            return Next::Leave;
        }
        GLO.ACTION = 0;
        return Next::Leave;
    }

    Next confirm() {
        const int k = LASTKEY();
        if (k != key::Enter && k != key::CtrlEnter) return back(spec_.confirmField, true);
        if (spec_.confirmed) spec_.confirmed();
        return back(spec_.writeField, false);
    }

    static Next back(int field, bool beep) {
        if (beep) SOUND();
        GOTOFIELD(field);
        return Next::Again;
    }

    const FormSpec& spec_;
    std::int32_t remembered_ = 0;
};

}  // namespace

void runForm(const FormSpec& form) {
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

Next pickFromTable(void (*table)(), const VarRef& into, const VarRef& picked, int field) {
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
