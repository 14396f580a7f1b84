// The opening of one pass of the entry loop, as runProcedure (frame/procedure.h) runs it for
// every procedure:
//
//   for (;;) {
//       const tv::EntryPass pass = tv::acceptPass({.readTo = FIELDCOUNT()});
//       if (pass.leave) return;
//       for (int f = pass.first; f <= pass.last; ++f) ... the handler of field f ...
//   }
//
// The hot keys become Ctrl-Esc and Ctrl-Enter alone and ACCEPT runs.  Ctrl-Esc leaves.  A
// pass handles the field that was completed; after Ctrl-Enter it reads every field into its
// variable (READFIELDS) and handles the fields from the completed one to `readTo`, the user's
// whole entry at once.
#pragma once

namespace tv {

struct PassRange {
    int readTo = 0;  // the last field a Ctrl-Enter pass handles
    int resume = 0;  // not 0: the field entry goes on in after a Ctrl-Enter pass (GOTOFIELD)
    int own = 0;     // not 0: a field that takes Ctrl-Enter as a key of its own (a plain pass)
};

struct EntryPass {
    bool leave = false;  // Ctrl-Esc: the procedure returns
    int first = 0;       // the fields this pass handles, first to last (none when last < first)
    int last = 0;
};

EntryPass acceptPass(const PassRange& range);

}  // namespace tv
