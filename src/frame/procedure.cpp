#include "frame/procedure.h"

#include "data/records.h"
#include "platform/base/keys.h"

namespace tv {

namespace {

Next handle(const ProcedureSpec& spec, int field) {
    if (field == 1 && spec.escLeaves && LASTKEY() == key::Esc) return Next::Leave;
    for (const FieldHandler& h : spec.fields)
        if (h.field == field) return h.handle();
    return Next::Go;
}

}  // namespace

void runProcedure(const ProcedureSpec& spec) {
    Window w = OPENSCREEN(spec.screen);
    PLACECURSOR(OFF);
    if (spec.showFields) SHOWFIELDS();
    if (spec.opened) spec.opened();
    for (;;) {
        if (spec.beforePass && spec.beforePass() == Next::Leave) return;
        PassRange range = spec.pass;
        if (range.readTo == 0) range.readTo = FIELDCOUNT();
        const EntryPass pass = acceptPass(range);
        if (pass.leave) return;
        if (spec.accepted) spec.accepted();
        for (int f = pass.first; f <= pass.last; ++f) {
            const Next n = handle(spec, f);
            if (n == Next::Leave) return;
            if (n == Next::Again) break;
        }
    }
}

Next proceed(void (*then)()) {
    if (GLO.ACTION == 3) {
        GLO.ACTION = 0;
    } else {
        GLO.ACTION = 2;
        then();
    }
    return Next::Leave;
}

}  // namespace tv
