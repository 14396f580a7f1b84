// The entry loop, written once: every procedure with fields (the title, the menus, the record
// forms, the browse tables, the item list, the selection windows and prompts) declares its
// screen and a ProcedureSpec and hands it to runProcedure, which
//
//   1. opens the window (closed again on every way out), puts the cursor off, shows the
//      fields (unless `showFields` is off) and calls `opened`;
//   2. before every ACCEPT calls `beforePass`, which may end the procedure;
//   3. runs one pass (screen/pass.h): Ctrl-Esc ends the procedure; otherwise `accepted` runs,
//      then the handler of each field of the pass in ascending order.  Esc completing field 1
//      ends the procedure before any handler of field 1 runs (unless `escLeaves` is off); a
//      field without a handler does nothing; a handler's Next says what comes after it;
//   4. goes back to 2.
//
//   const FieldHandler kFields[] = {{3, [] { GLO.ACTION = 0; return Next::Leave; }}};
//   void TITLE() { runProcedure({.screen = kTitle, .fields = kFields}); }
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/screen/pass.h"
#include "platform/screen/screen.h"

namespace tv {

// What a handler asks of the loop that called it.
enum class Next : std::uint8_t {
    Go,     // handle the next field of this pass (the next key, in a key table)
    Again,  // back to the top of the loop (the handler chose the next field with GOTOFIELD)
    Leave,  // return from the procedure
};

struct FieldHandler {
    int field;
    std::function<Next()> handle;
};

struct ProcedureSpec {
    const screen::ScreenDef& screen;
    // Looked up by field number; the first handler of a field is the one that runs.
    std::span<const FieldHandler> fields{};
    PassRange pass{};                    // .readTo 0: the screen's last field
    bool showFields = true;              // SHOWFIELDS once the window is open
    bool escLeaves = true;               // Esc completing field 1 returns
    std::function<void()> opened{};      // once, when the window is open
    std::function<Next()> beforePass{};  // before every ACCEPT; Leave returns, Go goes on
    std::function<void()> accepted{};    // after every ACCEPT that did not leave
};

// Runs the procedure of `proc` until a handler, Esc on field 1 or Ctrl-Esc ends it.
void runProcedure(const ProcedureSpec& proc);

// The last field of a prompt or selection window: unless GLO.ACTION is 3, `then` runs with
// GLO.ACTION 2; when it is 3, GLO.ACTION becomes 0 and nothing runs.  Either way the window
// closes (Next::Leave).
Next proceed(void (*then)());

}  // namespace tv
