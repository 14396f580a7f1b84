/*
 * Translates single characters between code page 437 and Unicode, and finds substitutes for
 * terminals that cannot show the real glyph. One 256-entry table serves both directions: indexed
 * by code on the way out, searched on the way back. The two fallbacks are independent of it: a
 * switch picks a line-drawing letter, and two short tables pick plain ASCII. All functions are
 * stateless except that appendUtf8 extends the string it is given, so they can be called in any
 * order.
 */
#include "platform/base/cp437.h"

#include <array>

namespace tv {

namespace {

// The position is the code, so entries must never be inserted or reordered. The blank stands at
// both 0x00 and 0x20; the reverse lookup has to settle on 0x20.
constexpr std::array<char32_t, 256> kUnicode = {
    // 0x00: a blank, then the glyphs of the control codes
    U' ',
    U'\u263A',
    U'\u263B',
    U'\u2665',
    U'\u2666',
    U'\u2663',
    U'\u2660',
    U'\u2022',
    U'\u25D8',
    U'\u25CB',
    U'\u25D9',
    U'\u2642',
    U'\u2640',
    U'\u266A',
    U'\u266B',
    U'\u263C',
    // 0x10
    U'\u25BA',
    U'\u25C4',
    U'\u2195',
    U'\u203C',
    U'\u00B6',
    U'\u00A7',
    U'\u25AC',
    U'\u21A8',
    U'\u2191',
    U'\u2193',
    U'\u2192',
    U'\u2190',
    U'\u221F',
    U'\u2194',
    U'\u25B2',
    U'\u25BC',
    // 0x20 - 0x7E: ASCII
    U' ',
    U'!',
    U'"',
    U'#',
    U'$',
    U'%',
    U'&',
    U'\'',
    U'(',
    U')',
    U'*',
    U'+',
    U',',
    U'-',
    U'.',
    U'/',
    U'0',
    U'1',
    U'2',
    U'3',
    U'4',
    U'5',
    U'6',
    U'7',
    U'8',
    U'9',
    U':',
    U';',
    U'<',
    U'=',
    U'>',
    U'?',
    U'@',
    U'A',
    U'B',
    U'C',
    U'D',
    U'E',
    U'F',
    U'G',
    U'H',
    U'I',
    U'J',
    U'K',
    U'L',
    U'M',
    U'N',
    U'O',
    U'P',
    U'Q',
    U'R',
    U'S',
    U'T',
    U'U',
    U'V',
    U'W',
    U'X',
    U'Y',
    U'Z',
    U'[',
    U'\\',
    U']',
    U'^',
    U'_',
    U'`',
    U'a',
    U'b',
    U'c',
    U'd',
    U'e',
    U'f',
    U'g',
    U'h',
    U'i',
    U'j',
    U'k',
    U'l',
    U'm',
    U'n',
    U'o',
    U'p',
    U'q',
    U'r',
    U's',
    U't',
    U'u',
    U'v',
    U'w',
    U'x',
    U'y',
    U'z',
    U'{',
    U'|',
    U'}',
    U'~',
    // 0x7F: the house
    U'\u2302',
    // 0x80
    U'\u00C7',
    U'\u00FC',
    U'\u00E9',
    U'\u00E2',
    U'\u00E4',
    U'\u00E0',
    U'\u00E5',
    U'\u00E7',
    U'\u00EA',
    U'\u00EB',
    U'\u00E8',
    U'\u00EF',
    U'\u00EE',
    U'\u00EC',
    U'\u00C4',
    U'\u00C5',
    // 0x90
    U'\u00C9',
    U'\u00E6',
    U'\u00C6',
    U'\u00F4',
    U'\u00F6',
    U'\u00F2',
    U'\u00FB',
    U'\u00F9',
    U'\u00FF',
    U'\u00D6',
    U'\u00DC',
    U'\u00A2',
    U'\u00A3',
    U'\u00A5',
    U'\u20A7',
    U'\u0192',
    // 0xA0
    U'\u00E1',
    U'\u00ED',
    U'\u00F3',
    U'\u00FA',
    U'\u00F1',
    U'\u00D1',
    U'\u00AA',
    U'\u00BA',
    U'\u00BF',
    U'\u2310',
    U'\u00AC',
    U'\u00BD',
    U'\u00BC',
    U'\u00A1',
    U'\u00AB',
    U'\u00BB',
    // 0xB0: shades and lines
    U'\u2591',
    U'\u2592',
    U'\u2593',
    U'\u2502',
    U'\u2524',
    U'\u2561',
    U'\u2562',
    U'\u2556',
    U'\u2555',
    U'\u2563',
    U'\u2551',
    U'\u2557',
    U'\u255D',
    U'\u255C',
    U'\u255B',
    U'\u2510',
    // 0xC0
    U'\u2514',
    U'\u2534',
    U'\u252C',
    U'\u251C',
    U'\u2500',
    U'\u253C',
    U'\u255E',
    U'\u255F',
    U'\u255A',
    U'\u2554',
    U'\u2569',
    U'\u2566',
    U'\u2560',
    U'\u2550',
    U'\u256C',
    U'\u2567',
    // 0xD0
    U'\u2568',
    U'\u2564',
    U'\u2565',
    U'\u2559',
    U'\u2558',
    U'\u2552',
    U'\u2553',
    U'\u256B',
    U'\u256A',
    U'\u2518',
    U'\u250C',
    U'\u2588',
    U'\u2584',
    U'\u258C',
    U'\u2590',
    U'\u2580',
    // 0xE0: Greek and mathematics
    U'\u03B1',
    U'\u00DF',
    U'\u0393',
    U'\u03C0',
    U'\u03A3',
    U'\u03C3',
    U'\u00B5',
    U'\u03C4',
    U'\u03A6',
    U'\u0398',
    U'\u03A9',
    U'\u03B4',
    U'\u221E',
    U'\u03C6',
    U'\u03B5',
    U'\u2229',
    // 0xF0
    U'\u2261',
    U'\u00B1',
    U'\u2265',
    U'\u2264',
    U'\u2320',
    U'\u2321',
    U'\u00F7',
    U'\u2248',
    U'\u00B0',
    U'\u2219',
    U'\u00B7',
    U'\u221A',
    U'\u207F',
    U'\u00B2',
    U'\u25A0',
    U'\u00A0',
};

// What an ASCII terminal shows for codes 0-31, 127 and 128-255.
constexpr char kAsciiLow[33] = " @@v*+*.ooomfdd*><|!PS_|^v><L-^v";
// Eight rows of 16 characters plus the closing null make 129. One character too many fails to
// compile, but one too few would silently shift every later code. Example: 0xC4 is index 68, the
// fifth character of the 0xC0 row, which is '-'.
constexpr char kAsciiHigh[129] =
    "CueaaaaceeeiiiAA"   // 0x80
    "EaAooouuyOUcLYPf"   // 0x90
    "aiounNao?--%%!<>"   // 0xA0
    "###|++++++|+++++"   // 0xB0
    "++++-++++++++=++"   // 0xC0
    "+++++++++++#####"   // 0xD0
    "aBGpSsutFOOd8fen"   // 0xE0
    "=+><||/~o..Vn2# ";  // 0xF0

}  // namespace

char32_t cp437ToUnicode(std::uint8_t code) {
    return kUnicode[code];
}

// Values below 0x7F return unchanged, control characters included: U+000A gives 10, although code
// 10 is drawn as U+25D9, which also gives 10. U+007F is not in the table, since code 127 is the
// house, and gives -1.
int unicodeToCp437(char32_t ch) {
    if (ch < 0x7F) return static_cast<int>(ch);
    // Starts at 1 because code 0 is only a second blank, and the space has already returned above.
    for (int code = 1; code < 256; ++code)
        if (kUnicode[code] == ch) return code;
    // Reached only when no exact match exists. These mappings are one-way: U+03B2 gives 0xE1, but
    // 0xE1 converts back to U+00DF. Both U+2205 and U+00F8 end at 0xED.
    switch (ch) {
        case U'\u03B2':
            return 0xE1;  // Greek small beta, drawn as the sharp s
        case U'\u03BC':
            return 0xE6;  // Greek small mu, the micro sign's twin
        case U'\u2126':
            return 0xEA;  // ohm sign
        case U'\u2211':
            return 0xE4;  // n-ary summation
        case U'\u2205':
            return 0xED;  // empty set
        case U'\u00F8':
            return 0xED;  // small o with stroke
        case U'\u2208':
            return 0xEE;  // element of
        default:
            return -1;
    }
}

// Several codes share one letter, so the result cannot be turned back into a code. Each corner,
// tee and cross groups four codes: the single form, the double form and the two mixed ones. For
// the upper left corner these are 0xDA, 0xC9, 0xD5 and 0xD6, all giving 'l'.
char cp437AcsLetter(std::uint8_t code) {
    switch (code) {
        // vertical lines, single and double
        case 0xB3:
        case 0xBA:
            return 'x';
        // horizontal lines
        case 0xC4:
        case 0xCD:
            return 'q';
        // upper left, upper right, lower left, lower right corners
        case 0xDA:
        case 0xC9:
        case 0xD5:
        case 0xD6:
            return 'l';
        case 0xBF:
        case 0xBB:
        case 0xB7:
        case 0xB8:
            return 'k';
        case 0xC0:
        case 0xC8:
        case 0xD3:
        case 0xD4:
            return 'm';
        case 0xD9:
        case 0xBC:
        case 0xBD:
        case 0xBE:
            return 'j';
        // tees pointing right, left, down, up; crosses
        case 0xC3:
        case 0xCC:
        case 0xC6:
        case 0xC7:
            return 't';
        case 0xB4:
        case 0xB9:
        case 0xB5:
        case 0xB6:
            return 'u';
        case 0xC2:
        case 0xCB:
        case 0xD1:
        case 0xD2:
            return 'w';
        case 0xC1:
        case 0xCA:
        case 0xCF:
        case 0xD0:
            return 'v';
        case 0xC5:
        case 0xCE:
        case 0xD7:
        case 0xD8:
            return 'n';
        // shades, blocks
        case 0xB0:
        case 0xB1:
        case 0xB2:
            // The three densities of shade become one pattern, so areas told apart only by shade
            // look alike.
            return 'a';
        case 0xDB:
        case 0xDC:
        case 0xDD:
        case 0xDE:
        case 0xDF:
            // The half blocks 0xDC to 0xDF are drawn as the full block and lose their shape.
            return '0';
        // symbols the set has
        case 0x04:
            return '`';  // diamond
        case 0x07:
        case 0xF9:
        case 0xFA:
        case 0xFE:
            // The small square 0xFE is drawn as a bullet too, together with both centred dots.
            return '~';  // bullet
        case 0xF8:
            return 'f';  // degree
        case 0xF1:
            return 'g';  // plus-minus
        case 0xF3:
            return 'y';  // less or equal
        case 0xF2:
            return 'z';  // greater or equal
        case 0xE3:
            return '{';  // pi
        case 0x9C:
            return '}';  // pound sterling
        case 0x18:
        case 0x1E:
            // The solid triangle 0x1E shares the letter of the arrow 0x18; the other three
            // directions pair up in the same way.
            return '-';  // up arrow
        case 0x19:
        case 0x1F:
            return '.';  // down arrow
        case 0x1A:
        case 0x10:
            return '+';  // right arrow
        case 0x1B:
        case 0x11:
            return ',';  // left arrow
        default:
            return 0;
    }
}

// The ranges meet without gaps: 0 to 31 use the low table, 32 to 126 are already ASCII, 127 is
// handled alone because neither table holds it, and 128 upwards use the high table from index 0.
// Code 10 therefore gives 'o', not a line feed.
char cp437Ascii(std::uint8_t code) {
    if (code < 32) return kAsciiLow[code];
    if (code < 127) return static_cast<char>(code);
    if (code == 127) return '^';
    return kAsciiHigh[code - 128];
}

// The size of the value picks one to four bytes; the first byte marks the length and each further
// byte carries six bits behind 0x80. U+00E9 gives C3 A9, and U+2502 gives E2 94 82. The value is
// not checked, so the caller must pass a valid code point.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace tv
