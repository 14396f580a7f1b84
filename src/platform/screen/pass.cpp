/*
 * Empties the hot key list before adding its two keys, since HOTKEYS appends, then turns the key
 * that ended ACCEPT into a field range.
 */
#include "platform/screen/pass.h"

#include "platform/base/keys.h"
#include "platform/screen/screen.h"

namespace tv {

EntryPass acceptPass(const PassRange& range) {
    HOTKEYS();
    HOTKEYS(key::CtrlEsc);
    HOTKEYS(key::CtrlEnter);
    ACCEPT();
    EntryPass p;
    if (LASTKEY() == key::CtrlEsc) {
        p.leave = true;
        return p;
    }
    // first equals last, so a plain pass handles one field.
    p.first = p.last = FIELDNO();
    if (LASTKEY() == key::CtrlEnter && (range.own == 0 || FIELDNO() != range.own)) {
        READFIELDS();
        p.last = range.readTo;
        if (range.resume != 0) GOTOFIELD(range.resume);
    }
    return p;
}

}  // namespace tv
