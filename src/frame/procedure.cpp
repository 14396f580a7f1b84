/*
 * Drives a procedure from its spec: runProcedure alternates one accept pass with the handlers of
 * the fields that pass covered, and the Next from each handler decides whether the loop moves on,
 * starts a new pass or returns.
 */
#include "frame/procedure.h"

#include "data/records.h"
#include "platform/base/keys.h"

namespace tv {

namespace {

Next handle(const ProcedureSpec& proc, int field) {
    if (field == 1 && proc.escLeaves && LASTKEY() == key::Esc) return Next::Leave;
    for (const FieldHandler& h : proc.fields)
        if (h.field == field) return h.handle();
    return Next::Go;
}

}  // namespace

void runProcedure(const ProcedureSpec& proc) {
    Window w = OPENSCREEN(proc.screen);
    PLACECURSOR(OFF);
    if (proc.showFields) SHOWFIELDS();
    if (proc.opened) proc.opened();
    for (;;) {
        if (proc.beforePass && proc.beforePass() == Next::Leave) return;
        // A fresh copy each time round: a readTo of 0 is resolved to the open screen's field
        // count, and the spec itself keeps its 0.
        PassRange range = proc.pass;
        if (range.readTo == 0) range.readTo = FIELDCOUNT();
        const EntryPass pass = acceptPass(range);
        if (pass.leave) return;
        if (proc.accepted) proc.accepted();
        for (int f = pass.first; f <= pass.last; ++f) {
            const Next n = handle(proc, f);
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
