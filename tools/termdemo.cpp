// tallivora-termdemo: a window of the screen service on the real terminal, with a text entry
// field.  Keys other than characters and the field's editing keys complete the field and
// their names are shown; the field's text is shown with the code page 437 code of each
// character.  Tab rings the bell; Ctrl-Q ends it; F12 leaves by std::exit(255) as a fatal
// failure does.  Used by the real-terminal test; not
// installed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/types.h"
#include "platform/base/keys.h"
#include "platform/picture/picture.h"
#include "platform/screen/screen.h"
#include "platform/terminal/terminal.h"

namespace {

namespace key = tv::key;
using namespace tv::screen;

// The "Earlier" lines on the screen (absolute row and column).
constexpr int kEarlierRow = 3 + 9 - 1, kEarlierCol = 11 + 14 - 1, kEarlierWidth = 44;

tv::Str<20> g_text;
std::int32_t g_row = 1;  // the copy of the "Earlier" lines being shown

// The shaded desktop, the whole screen.
const ScreenDef kDesktop{header(25, 80, 0x17).at(1, 1), {repeat(25, {text(1, 1, run(0xB1, 80))})}};

ScreenDef formDef() {
    std::vector<Element> e = {
        text(1, 1, frameLine(60, 0xC9, 0xCD, 0xBB)),
        repeat(16, {text(2, 1, sideLine(60))}),
        text(18, 1, frameLine(60, 0xC8, 0xCD, 0xBC)),
        text(1, 18, " Tallivora terminal test ", 0x1F),
        strvar(3, 4, 50),  // 1: what the terminal offers
        text(4, 4,
             "Glyphs: \x01\x02\x03\x04\x05\x06 \x18\x19\x1a\x1b \xb0\xb1\xb2\xdb "
             "\x82\x81\x80 \xe1\xe3\xf1\xfb \x7f"),
        text(5, 4, " WHITE ON RED ", 0x4F),
        text(5, 19, " BLACK ON GREY ", 0x70),
        text(5, 35, " BLINKING ", 0x8E),
        text(8, 4, "Last key:", 0x1B),
        strvar(8, 14, 44),  // 2: the key that completed the field
        text(9, 4, "Earlier:", 0x1B),
        repeat(5, 1, 1, 1, g_row, {strvar(9, 14, 44)}),  // 3: the keys before it
        text(15, 4, "Text:", 0x1B),
        entry(15, 14, g_text, tv::pic::Picture::text(20)).selected(0x70),
        strvar(16, 4, 54),  // 4: the codes of the text's characters
        text(17, 4, "Type text; other keys show their names; Ctrl-Q ends.", 0x1A),
    };
    for (int i = 0; i < 16; ++i) e.push_back(text(6, 4 + 2 * i, run(0xDB, 2), 0x10 | i));
    return ScreenDef(header(18, 60, 0x1E).at(3, 11), std::move(e));
}

}  // namespace

int main() {
    std::string error;
    auto term = tv::term::TerminalBackend::open({}, &error);
    if (!term) {
        std::fprintf(stderr, "tallivora-termdemo: %s\n", error.c_str());
        return 1;
    }
    setBackend(term.get());
    tv::Window desktop = tv::OPENSCREEN(kDesktop);
    const ScreenDef form = formDef();
    tv::Window window = tv::OPENSCREEN(form);
    char info[80];
    std::snprintf(info, sizeof info, "UTF-8: %s   colours: %d", term->utf8() ? "yes" : "no",
                  term->colours());
    tv::SCREENVAR(1) = info;

    std::string last;
    for (;;) {
        // every key but characters and the field's editing keys completes the field
        tv::HOTKEYS();
        tv::HOTKEYS(key::Esc, key::Enter);
        tv::HOTKEYS(key::Tab, key::KeypadMinus);
        tv::HOTKEYS(key::KeypadPlus, key::PgDn);
        tv::HOTKEYS(key::Del + 1, key::F1 + 4 * 12);
        tv::ACCEPT();
        const int k = tv::LASTKEY();
        if (k == key::CtrlQ || term->closed()) break;
        if (k == key::fn(12)) std::exit(255);  // as the fatal path leaves: no shutdown here
        if (!last.empty()) {
            // the earlier keys move down a line (the terminal's own scrolling) and the one
            // before this key comes in at the top
            tv::SCROLLAREA(kEarlierRow, kEarlierCol, 5, kEarlierWidth, -1);
            g_row = 1;
            tv::SCREENVAR(3) = last;
        }
        last = key::name(k);
        tv::SCREENVAR(2) = last;
        std::string codes = "Codes:";
        const std::string typed(g_text.view());
        const std::size_t end = typed.find_last_not_of(' ');
        for (std::size_t i = 0; end != std::string::npos && i <= end; ++i)
            codes += " " + std::to_string(static_cast<unsigned char>(typed[i]));
        tv::SCREENVAR(4) = codes;
        g_text = "";
        tv::SHOWFIELDS();
        if (k == key::Tab) tv::SOUND();
    }
    tv::screen::shutdown();
    std::puts("tallivora-termdemo: terminal restored");
    return 0;
}
