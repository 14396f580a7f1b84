/*
 * Converts between key codes and key names, for scripts in one direction and for people in the
 * other. Both directions try the shared table first and then work out letters and function keys by
 * arithmetic. The two spellings differ, so a name made for display does not always read back:
 * "CtrlA" is accepted, "Ctrl-A" gives 0.
 */
#include "platform/base/keys.h"

#include <cstdio>

namespace tv::key {

namespace {

// The keys with names of their own, as key scripts write them.  Shown to a person, a modifier
// is followed by a hyphen ("Ctrl-Esc").
const struct {
    const char* name;
    int code;
} kNames[] = {
    {"Esc", Esc},
    {"Enter", Enter},
    {"Backspace", Backspace},
    {"Tab", Tab},
    {"Home", Home},
    {"Up", Up},
    {"PgUp", PgUp},
    {"KeypadMinus", KeypadMinus},
    {"Left", Left},
    {"Right", Right},
    {"KeypadPlus", KeypadPlus},
    {"End", End},
    {"Down", Down},
    {"PgDn", PgDn},
    {"Ins", Ins},
    {"Del", Del},
    {"ShiftTab", ShiftTab},
    {"CtrlEsc", CtrlEsc},
    {"CtrlEnter", CtrlEnter},
    {"CtrlHome", CtrlHome},
    {"CtrlPgUp", CtrlPgUp},
    {"CtrlEnd", CtrlEnd},
    {"CtrlPgDn", CtrlPgDn},
};

// The name must be longer than the modifier, so something always follows the hyphen: "CtrlPgUp"
// becomes "Ctrl-PgUp".
std::string shown(std::string_view name) {
    for (std::string_view modifier : {"Ctrl", "Shift", "Keypad"})
        if (name.size() > modifier.size() && name.substr(0, modifier.size()) == modifier)
            return std::string(modifier) + "-" + std::string(name.substr(modifier.size()));
    return std::string(name);
}

}  // namespace

// Matching is case-sensitive, and 0 means the name is unknown.
int byName(std::string_view name) {
    for (const auto& n : kNames)
        if (name == n.name) return n.code;
    if (name.size() == 5 && name.substr(0, 4) == "Ctrl" && name[4] >= 'A' && name[4] <= 'Z')
        return ctrl(name[4]);
    if (name.size() == 4 && name.substr(0, 3) == "Alt" && name[3] >= 'A' && name[3] <= 'Z')
        return alt(name[3]);
    if (name.size() >= 2 && name[0] == 'F') {
        int n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9') return 0;
            n = n * 10 + (c - '0');
        }
        // "F12" passes, while "F0" and "F13" fall through to 0. Shifted function keys have no
        // script name here.
        if (n >= 1 && n <= 12) return fn(n);
    }
    return 0;
}

std::string name(int code) {
    for (const auto& n : kNames)
        if (code == n.code) return shown(n.name);
    char buf[32];
    if (code >= 32 && code <= 255) {
        std::snprintf(buf, sizeof buf, "char %d", code);
    } else if (code >= CtrlA && code < CtrlA + 26) {
        std::snprintf(buf, sizeof buf, "Ctrl-%c", 'A' + (code - CtrlA));
    } else if (code >= AltA && code < AltA + 26) {
        std::snprintf(buf, sizeof buf, "Alt-%c", 'A' + (code - AltA));
    } else if (code >= F1 && code < F1 + 48) {
        static const char* const kMods[] = {"", "Shift-", "Ctrl-", "Alt-"};
        const int n = code - F1;
        // The 48 codes are four groups of twelve: for n = 13, 13 / 12 picks "Shift-" and 13 % 12 +
        // 1 gives 2, so "Shift-F2".
        std::snprintf(buf, sizeof buf, "%sF%d", kMods[n / 12], n % 12 + 1);
    } else {
        std::snprintf(buf, sizeof buf, "key %d", code);
    }
    return buf;
}

}  // namespace tv::key
