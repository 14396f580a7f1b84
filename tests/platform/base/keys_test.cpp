// Key names: the one table serves both the scripts' names and the names shown to a person.
#include "platform/base/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace tv::key {
namespace {

// Every key with a name is found again by that name written without its hyphens.
TEST(KeyNames, EveryNamedKeyRoundTrips) {
    for (int code = 256; code < F1 + 48; ++code) {
        const std::string shown = name(code);
        if (shown.rfind("key ", 0) == 0) continue;
        std::string script;
        for (char c : shown)
            if (c != '-') script += c;
        if (code >= F1 + ShiftOffset) continue;  // modified function keys have no script name
        EXPECT_EQ(byName(script), code) << shown;
    }
}

TEST(KeyNames, ShownAndScriptForms) {
    const struct {
        int code;
        const char* shown;
    } cases[] = {{CtrlEnter, "Ctrl-Enter"},
                 {ShiftTab, "Shift-Tab"},
                 {KeypadMinus, "Keypad-Minus"},
                 {PgUp, "PgUp"},
                 {CtrlQ, "Ctrl-Q"},
                 {alt('X'), "Alt-X"},
                 {fn(12), "F12"},
                 {fn(5) + ShiftOffset, "Shift-F5"},
                 {'a', "char 97"},
                 {300, "key 300"}};
    for (const auto& c : cases) EXPECT_EQ(name(c.code), c.shown);
    for (const char* unknown : {"", "Ctrl", "CtrlQQ", "F0", "F13", "Fx", "esc", "Shift-Tab"})
        EXPECT_EQ(byName(unknown), 0) << unknown;
}

}  // namespace
}  // namespace tv::key
