// Code page 437, the character set of the screen grid, against Unicode and against what a
// terminal without UTF-8 can show.
#pragma once

#include <cstdint>
#include <string>

namespace tv {

// The Unicode character drawn for a code page 437 code: the glyphs of codes 1-31 and 127 (faces,
// card suits, arrows, the house), box lines, blocks, letters and symbols.  Code 0 and 255 are
// blanks.
char32_t cp437ToUnicode(std::uint8_t code);
// Appends the UTF-8 bytes of the code point `c` to `out`.
void appendUtf8(std::string& out, char32_t c);

// The code page 437 code of a Unicode character, or -1 when the code page has none.  A few
// look-alikes (Greek beta for the sharp s, the micro sign's Greek twin ...) map too.
int unicodeToCp437(char32_t ch);

// The letter of the alternate-character-set glyph (as indexing ncurses' acs_map: 'q' a
// horizontal line, 'l' an upper left corner ...) that draws a code on a terminal without UTF-8;
// 0 when the code is not drawn through that set.  Double lines fall back to single ones.
char cp437AcsLetter(std::uint8_t code);

// A close printable ASCII character for a code (an accented letter gives its plain letter, a
// line gives '-', '|' or '+').
char cp437Ascii(std::uint8_t code);

}  // namespace tv
