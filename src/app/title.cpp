// TITLE: the title screen the main menu shows once over itself.
#include "app/menus.h"
#include "data/records.h"
#include "frame/procedure.h"
#include "platform/picture/picture.h"
#include "platform/screen/screen.h"

namespace tv {

namespace {

using namespace screen;

std::uint8_t blockRow = 1;  // index of the two block rows above and below the name

const ScreenDef kTitle{header(23, 78, 0x1E),
                       {
                           paint(4, 22, 1, 37, 0x9E),
                           frame(23, 78, 0x10),
                           repeat(2, 1, 2, 1, blockRow, {text(3, 20, run(0xDB, 41))}),
                           text(4, 20, run(0xDB, 2) + kept(37) + run(0xDB, 2)),
                           text(4, 25, "* * *  T A L L I V O R A  * * *"),
                           text(6, 30, "PRICE QUOTING PROGRAM"),
                           text(8, 35, "Version 1.1"),
                           text(21, 27, "Press ENTER to continue...", 0x1E),
                           entry(21, 53),
                           entry(21, 53, GLO.REPLY, pic::Picture::text(1), 0x1E).leftJustify(),
                           entry(21, 54),
                       }};

// Field 3, after Enter at the reply.
Next continued() {
    GLO.ACTION = 0;
    return Next::Leave;
}

const FieldHandler kFields[] = {{3, continued}};

}  // namespace

void TITLE() {
    runProcedure({.screen = kTitle, .fields = kFields});
}

}  // namespace tv
