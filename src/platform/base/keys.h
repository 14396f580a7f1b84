// Key codes reported by the screen service: characters 32 to 255 by their code page 437 code,
// other keys from 256; and their names.
#pragma once

#include <string>
#include <string_view>

namespace tv::key {

constexpr int Esc = 256;
constexpr int Enter = 257;
constexpr int Backspace = 258;
constexpr int Tab = 259;
constexpr int Home = 261;
constexpr int Up = 262;
constexpr int PgUp = 263;
constexpr int KeypadMinus = 264;
constexpr int Left = 265;
constexpr int Right = 266;
constexpr int KeypadPlus = 267;
constexpr int End = 268;
constexpr int Down = 269;
constexpr int PgDn = 270;
constexpr int Ins = 271;
constexpr int Del = 272;
constexpr int ShiftTab = 276;
constexpr int CtrlEsc = 279;
constexpr int CtrlEnter = 280;
constexpr int CtrlHome = 283;
constexpr int CtrlPgUp = 284;
constexpr int CtrlEnd = 287;
constexpr int CtrlPgDn = 288;

// Ctrl-A .. Ctrl-Z and Alt-A .. Alt-Z; no procedure tests them (the stop box takes Ctrl-Q).
constexpr int CtrlA = 513;
constexpr int ctrl(char letter) {
    return CtrlA + (letter - 'A');
}
constexpr int CtrlQ = ctrl('Q');
constexpr int AltA = 769;
constexpr int alt(char letter) {
    return AltA + (letter - 'A');
}

// F1 .. F12, and their Shift, Ctrl and Alt forms at these offsets.
constexpr int F1 = 2049;
constexpr int fn(int n) {
    return F1 + n - 1;
}
constexpr int ShiftOffset = 12, CtrlOffset = 24, AltOffset = 36;

// Not a key: returned by a backend whose input has ended (a closed terminal or an exhausted
// test script).  The screen service treats it as Ctrl-Esc repeated, so every procedure leaves.
constexpr int Closed = -1;

// The key a name gives, as key scripts write it: "Esc", "CtrlEnter", "ShiftTab", "KeypadMinus",
// "CtrlA" .. "CtrlZ", "AltA" .. "AltZ", "F1" .. "F12"; 0 for any other name.
int byName(std::string_view name);
// A key's name as shown to a person: "Ctrl-Enter", "Shift-Tab", "Ctrl-Q", "Shift-F5", "char 97"
// for a character, "key N" for a code with no name.
std::string name(int code);

}  // namespace tv::key
