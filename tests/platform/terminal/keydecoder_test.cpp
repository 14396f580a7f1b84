/*
 * Checks how bytes read from a terminal become key codes, and how code page 437 maps to Unicode,
 * line-drawing letters and ASCII. One table of byte strings and expected keys drives two tests:
 * the first decodes each string whole, the second feeds it to a KeyDecoder a byte at a time. With
 * a KeyDecoder the order is to feed bytes, call next() until it gives kNoKey, and call next(true)
 * once no more bytes are coming, which settles a sequence left open. The other decoder tests cover
 * that timeout, large reads and terminals that send one byte per character.
 */
#include "platform/terminal/keydecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/base/keys.h"

namespace tv::term {
namespace {

using namespace std::string_literals;
// Short form for the table below. A dropped sequence is itself an entry in the key list, so a row
// can tell input that was refused from input that rightly gives nothing.
constexpr int D = kDropped;

struct Row {
    // The length counts, not a closing zero: the row that begins with a zero byte needs the s
    // suffix, since from a plain literal the string would stop there and be empty.
    std::string bytes;
    // In the order they must come out. An empty list means no code at all, not even kDropped, as
    // for the release of a key.
    std::vector<int> keys;
    // Used only in failure messages.
    const char* what;
};

// Every encoding a terminal may send for a key, with the key it stands for.
const std::vector<Row> kTable = {
    // Esc, Enter, Ctrl-Enter, Ctrl-Esc, Ctrl-Q, Backspace, Tab, Shift-Tab
    {"\x1b", {key::Esc}, "Esc alone"},
    {"\x1b[27u", {key::Esc}, "Esc, kitty"},
    {"\x1b[27;1;27~", {key::Esc}, "Esc, modifyOtherKeys"},
    {"\r", {key::Enter}, "Enter"},
    {"\x1bOM", {key::Enter}, "keypad Enter, application mode"},
    {"\x1b[57414u", {key::Enter}, "keypad Enter, kitty"},
    {"\x1b[13u", {key::Enter}, "Enter, kitty"},
    {"\x1b[13;2u", {key::Enter}, "Shift-Enter, kitty"},
    {"\n", {key::CtrlEnter}, "Ctrl-J (line feed)"},
    {"\x1b[27;5;13~", {key::CtrlEnter}, "Ctrl-Enter, modifyOtherKeys"},
    {"\x1b[13;5u", {key::CtrlEnter}, "Ctrl-Enter, kitty"},
    {"\x1b[27;5;106~", {key::CtrlEnter}, "Ctrl-J, modifyOtherKeys"},
    {"\x1b[106;5u", {key::CtrlEnter}, "Ctrl-J, kitty"},
    {"\x1b[57414;5u", {key::CtrlEnter}, "Ctrl + keypad Enter, kitty"},
    {"\x1b[21~", {key::CtrlEsc}, "F10"},
    {"\x03", {key::CtrlEsc}, "Ctrl-C"},
    {"\x1b[27;5;27~", {key::CtrlEsc}, "Ctrl-Esc, modifyOtherKeys"},
    {"\x1b[27;5u", {key::CtrlEsc}, "Ctrl-Esc, kitty"},
    {"\x1b[99;5u", {key::CtrlEsc}, "Ctrl-C, kitty"},
    {"\x1b[27;5;99~", {key::CtrlEsc}, "Ctrl-C, modifyOtherKeys"},
    {"\x11", {key::CtrlQ}, "Ctrl-Q"},
    {"\x1b[113;5u", {key::CtrlQ}, "Ctrl-Q, kitty"},
    {"\x1b[27;5;113~", {key::CtrlQ}, "Ctrl-Q, modifyOtherKeys"},
    {"\x1b[27;6;81~", {key::CtrlQ}, "Ctrl-Shift-Q, modifyOtherKeys"},
    {"\x1b[113;69u", {key::CtrlQ}, "Ctrl-Q with caps lock, kitty"},
    {"\x7f", {key::Backspace}, "Backspace (DEL)"},
    {"\x08", {key::Backspace}, "Backspace (Ctrl-H)"},
    {"\x1b[127u", {key::Backspace}, "Backspace, kitty"},
    {"\x1b[127;5u", {key::Backspace}, "Ctrl-Backspace, kitty"},
    {"\t", {key::Tab}, "Tab"},
    {"\x1b[9u", {key::Tab}, "Tab, kitty"},
    {"\x1b[Z", {key::ShiftTab}, "Shift-Tab"},
    {"\x1b[9;2u", {key::ShiftTab}, "Shift-Tab, kitty"},
    {"\x1b[27;2;9~", {key::ShiftTab}, "Shift-Tab, modifyOtherKeys"},

    // arrows: normal and application cursor mode, modified forms
    {"\x1b[A\x1b[B\x1b[C\x1b[D", {key::Up, key::Down, key::Right, key::Left}, "arrows, CSI"},
    {"\x1bOA\x1bOB\x1bOC\x1bOD", {key::Up, key::Down, key::Right, key::Left}, "arrows, SS3"},
    {"\x1b[1;2A", {key::Up}, "Shift-Up, xterm"},
    {"\x1b[a\x1b[b", {key::Up, key::Down}, "Shift-Up, Shift-Down, rxvt"},
    {"\x1b[57419u\x1b[57420u", {key::Up, key::Down}, "keypad Up, Down, kitty"},
    {"\x1b[1;5A", {D}, "Ctrl-Up has no code"},
    {"\x1bOa", {D}, "Ctrl-Up, rxvt, has no code"},

    // Home, End: xterm, application mode, VT220 / Linux console / tmux, rxvt
    {"\x1b[H\x1b[F", {key::Home, key::End}, "Home, End, xterm"},
    {"\x1bOH\x1bOF", {key::Home, key::End}, "Home, End, SS3"},
    {"\x1b[1~\x1b[4~", {key::Home, key::End}, "Home, End, Linux console and tmux"},
    {"\x1b[7~\x1b[8~", {key::Home, key::End}, "Home, End, rxvt"},
    {"\x1b[1;2H", {key::Home}, "Shift-Home"},
    {"\x1b[57423u\x1b[57424u", {key::Home, key::End}, "keypad Home, End, kitty"},
    {"\x1b[2~\x1b[3~", {key::Ins, key::Del}, "Ins, Del"},
    {"\x1b[3;2~", {key::Del}, "Shift-Del"},
    {"\x1b[5~\x1b[6~", {key::PgUp, key::PgDn}, "PgUp, PgDn"},
    {"\x1b[57421u\x1b[57422u", {key::PgUp, key::PgDn}, "keypad PgUp, PgDn, kitty"},

    // Ctrl-Home, Ctrl-End, Ctrl-PgUp, Ctrl-PgDn
    {"\x1b[1;5H\x1b[1;5F", {key::CtrlHome, key::CtrlEnd}, "Ctrl-Home, Ctrl-End, xterm"},
    {"\x1b[5;5~\x1b[6;5~", {key::CtrlPgUp, key::CtrlPgDn}, "Ctrl-PgUp, Ctrl-PgDn, xterm"},
    {"\x1b[1;5~\x1b[4;5~", {key::CtrlHome, key::CtrlEnd}, "Ctrl-Home, Ctrl-End, tmux"},
    {"\x1b[7^\x1b[8^", {key::CtrlHome, key::CtrlEnd}, "Ctrl-Home, Ctrl-End, rxvt"},
    {"\x1b[5^\x1b[6^", {key::CtrlPgUp, key::CtrlPgDn}, "Ctrl-PgUp, Ctrl-PgDn, rxvt"},
    {"\x1bO5H\x1bO5F", {key::CtrlHome, key::CtrlEnd}, "Ctrl-Home, Ctrl-End, old xterm"},
    {"\x1b[1;6H", {key::CtrlHome}, "Ctrl-Shift-Home, xterm"},
    {"\x1b[57423;5u", {key::CtrlHome}, "Ctrl + keypad Home, kitty"},
    {"\x1b[7$", {key::Home}, "Shift-Home, rxvt"},
    {"\x1b[1;3H", {D}, "Alt-Home has no code"},

    // F1 - F12
    {"\x1bOP\x1bOQ\x1bOR\x1bOS", {key::fn(1), key::fn(2), key::fn(3), key::fn(4)}, "F1-F4, SS3"},
    {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
     {key::fn(1), key::fn(2), key::fn(3), key::fn(4)},
     "F1-F4, rxvt"},
    {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {key::fn(1), key::fn(2), key::fn(3), key::fn(4), key::fn(5)},
     "F1-F5, Linux console"},
    {"\x1b[P\x1b[Q\x1b[S", {key::fn(1), key::fn(2), key::fn(4)}, "F1, F2, F4, kitty"},
    {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~",
     {key::fn(5), key::fn(6), key::fn(7), key::fn(8), key::fn(9)},
     "F5-F9"},
    {"\x1b[23~\x1b[24~", {key::fn(11), key::fn(12)}, "F11, F12"},
    {"\x1b[1;2P", {key::fn(1) + key::ShiftOffset}, "Shift-F1, xterm"},
    {"\x1bO2P", {key::fn(1) + key::ShiftOffset}, "Shift-F1, old xterm"},
    {"\x1b[15;5~", {key::fn(5) + key::CtrlOffset}, "Ctrl-F5"},
    {"\x1b[21;2~", {key::fn(10) + key::ShiftOffset}, "Shift-F10 is not Ctrl-Esc"},
    {"\x1b[24;3~", {key::fn(12) + key::AltOffset}, "Alt-F12"},
    {"\x1b[11^", {key::fn(1) + key::CtrlOffset}, "Ctrl-F1, rxvt"},
    {"\x1b[25~\x1b[34~",
     {key::fn(3) + key::ShiftOffset, key::fn(10) + key::ShiftOffset},
     "Shift-F3, Shift-F10, rxvt"},
    {"\x1b[23$", {key::fn(11) + key::ShiftOffset}, "Shift-F11, rxvt"},

    // keypad in application mode
    {"\x1bOk\x1bOm", {key::KeypadPlus, key::KeypadMinus}, "keypad plus and minus"},
    {"\x1b[57413u\x1b[57412u", {key::KeypadPlus, key::KeypadMinus}, "keypad plus, minus, kitty"},
    {"\x1bOp\x1bOy\x1bOn", {'0', '9', '.'}, "keypad digits and point"},
    {"\x1b[57399u\x1b[57409u", {'0', '.'}, "keypad 0 and point, kitty"},

    // characters, plain and in the modified forms
    {"aZ ~", {'a', 'Z', ' ', '~'}, "ASCII"},
    {"\x1b[97u\x1b[97;2u", {'a', 'A'}, "a and Shift-a, kitty"},
    {"\x1b[49:33;2u", {'!'}, "Shift-1 with its shifted key, kitty"},
    {"\x1b[27;2;65~", {'A'}, "Shift-A, modifyOtherKeys"},
    {"\x1b[233u", {0x82}, "e acute, kitty"},
    {"\x1b[97;1:3u", {}, "a released, kitty: nothing"},
    {"\xc3\xa9\xc3\xbc\xc3\x87", {0x82, 0x81, 0x80}, "e acute, u umlaut, C cedilla"},
    {"\xe2\x95\x94\xe2\x96\x91", {0xC9, 0xB0}, "double corner and light shade"},
    {"\xc3\x9f\xce\xb2", {0xE1, 0xE1}, "sharp s, and Greek beta drawn alike"},
    {"\xc2\xa0", {0xFF}, "no-break space"},
    {"\xe2\x8c\x82", {0x7F}, "the house"},
    {"\xe2\x82\xac", {D}, "euro sign: not in the code page"},
    {"\xe2\x98\xba", {D}, "smiling face: code 1 is not a typed character"},
    {"\xf0\x9f\x98\x80", {D}, "emoji"},

    // Ctrl and Alt letters
    {"\x01\x1a", {key::CtrlA, key::ctrl('Z')}, "Ctrl-A, Ctrl-Z"},
    {"\x1b[97;5u\x1b[27;5;122~", {key::CtrlA, key::ctrl('Z')}, "Ctrl-A, Ctrl-Z, modified forms"},
    {"\x1b[109;5u\x1b[105;5u", {key::Enter, key::Tab}, "Ctrl-M, Ctrl-I, kitty"},
    {"\x1bx\x1bX", {key::alt('X'), key::alt('X')}, "Alt-x, Alt-X as ESC prefix"},
    {"\x1b[120;3u", {key::alt('X')}, "Alt-x, kitty"},
    {"\x1b\x1b", {key::Esc, key::Esc}, "Esc twice"},
    {"\x1b\r", {key::Esc, key::Enter}, "Esc then Enter"},

    // broken and unknown input: dropped, and what follows it survives
    {"\x1b[", {D}, "CSI cut short"},
    {"\x1b[1;5", {D}, "CSI without its final byte"},
    {"\x1b[99~x", {D, 'x'}, "unknown CSI number"},
    {"\x1b[?1;2cx", {D, 'x'}, "a private reply"},
    {"\x1b[1\rx", {D, key::Enter, 'x'}, "CSI broken by CR"},
    {"\x1b[1\x1b[A", {D, key::Up}, "CSI broken by a new sequence"},
    {"\x1b[[Zx", {D, 'Z', 'x'}, "Linux console form with a bad letter"},
    {"\x1bO", {key::alt('O')}, "ESC O alone is Alt-O"},
    {"\x1bO\x01", {D, key::CtrlA}, "SS3 broken"},
    {"\x1b[1;5;7;9;11A", {D}, "too many fields"},
    {"\x1b[99999999999999999999u", {D}, "a number out of range"},
    {"\x1b[1114112u", {D}, "beyond Unicode"},
    {"\x1bO" + std::string(200, '1') + "Px", {D, 'x'}, "an endless SS3, then x"},
    {"\x1b[" + std::string(200, '1') + "~x", {D, 'x'}, "an endless CSI, then x"},
    {"\x80x", {D, 'x'}, "stray UTF-8 continuation byte"},
    {"\xc3x", {D, 'x'}, "UTF-8 cut short by a character"},
    {"\xc3", {D}, "UTF-8 cut short at the end"},
    {"\xc0\xafx", {D, 'x'}, "overlong UTF-8"},
    {"\xed\xa0\x80x", {D, 'x'}, "UTF-8 surrogate"},
    {"\xff", {D}, "a byte that is never UTF-8"},
    {"\xf4\x90\x80\x80x", {D, 'x'}, "UTF-8 beyond Unicode"},
    {"\x00\x1c\x1d"s, {D, D, D}, "control bytes without a key"},
    {"\x1b[5;9~", {D}, "Super-PgUp"},
    {"\x1b[57427u", {D}, "keypad centre key, kitty"},
    {"\x1b[1;5Z", {key::ShiftTab}, "Shift-Tab with a modifier"},
};

// Makes a row readable in a failure message and keeps its escape sequences from acting on the
// terminal that shows it: the bytes of Up come out as <1B>[A. A space is written <20>, so that it
// can be seen.
std::string show(const std::string& bytes) {
    std::string s;
    // Unsigned, because a plain char may be signed: 0xC3 would then be negative and print as
    // FFFFFFC3, cut off by the small buffer.
    for (unsigned char c : bytes) {
        char hex[8];
        // Both formats take the one argument. The longest result, such as <C3>, needs five of the
        // eight bytes with its end mark.
        snprintf(hex, sizeof hex, c >= 0x21 && c < 0x7f ? "%c" : "<%02X>", c);
        s += hex;
    }
    return s;
}

TEST(KeyDecoder, EveryEncodingGivesItsKey) {
    // The whole row goes in with one call, and the end of the string counts as the end of input: a
    // lone ESC must come back as Esc, and a CSI cut short as one kDropped.
    for (const Row& row : kTable)
        EXPECT_EQ(decodeKeys(row.bytes), row.keys) << row.what << ": " << show(row.bytes);
}

// A read may end anywhere inside a sequence: fed a byte at a time, each row (except those that
// end incomplete and need the timeout) decodes the same.
TEST(KeyDecoder, SplitReadsDecodeTheSame) {
    for (const Row& row : kTable) {
        // A new decoder for each row, so that bytes held back from one row cannot join the next.
        KeyDecoder d;
        std::vector<int> keys;
        for (char c : row.bytes) {
            // Built from a count and a character, so a zero byte is fed as one byte and not as an
            // empty string.
            d.feed(std::string(1, c));
            // Emptied after every byte, so a decoder that decides too early is caught: for ESC [ A
            // the first two bytes must give nothing and the third Up. The endless CSI row must
            // likewise give one kDropped for all its digits, not one for each feed.
            for (int k; (k = d.next()) != kNoKey;) keys.push_back(k);
        }
        // Stands for the timeout after the last byte. The row with ESC alone gets its key only
        // here.
        for (int k; (k = d.next(true)) != kNoKey;) keys.push_back(k);
        EXPECT_EQ(keys, row.keys) << row.what << ": " << show(row.bytes);
    }
}

// An ESC that is followed by nothing yet is not a key until the timeout says so; a sequence that
// completes before it is the key it spells.
TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
    KeyDecoder d;
    d.feed("\x1b");
    // The ESC may still open a sequence, so it is held back and not reported.
    EXPECT_EQ(d.next(), kNoKey);
    // Tells the caller that bytes are being held, and so that a timeout is worth waiting for.
    EXPECT_TRUE(d.incomplete());
    d.feed("[");
    EXPECT_EQ(d.next(), kNoKey);
    // The final byte H completes what three feeds brought, ESC then [ then 1;5H, and the whole is
    // one key with no Esc before it.
    d.feed("1;5H");
    EXPECT_EQ(d.next(), key::CtrlHome);
    EXPECT_FALSE(d.incomplete());
    d.feed("\x1b");
    EXPECT_EQ(d.next(), kNoKey);
    // The same single byte as at the start, but now the caller says that nothing more is coming.
    EXPECT_EQ(d.next(true), key::Esc);
    // The Esc was taken by the call before; a timeout with nothing held gives no key.
    EXPECT_EQ(d.next(true), kNoKey);
}

// Pasted text: thousands of characters and sequences arrive in a few large reads and come out
// in order, none lost.
TEST(KeyDecoder, AFloodComesOutInOrder) {
    std::string bytes;
    std::vector<int> expected;
    // Step 0 meets all three conditions below, so the text starts with a, e acute, Down and
    // Ctrl-Enter. In all there are 10490 bytes for 6555 keys.
    for (int i = 0; i < 5000; ++i) {
        bytes += static_cast<char>('a' + i % 26);
        expected.push_back('a' + i % 26);
        // The comma keeps both halves under the one condition; the bytes and the expected key must
        // be added together or the two lists drift apart.
        if (i % 7 == 0) bytes += "\xc3\xa9", expected.push_back(0x82);
        if (i % 11 == 0) bytes += "\x1b[B", expected.push_back(key::Down);
        if (i % 13 == 0) bytes += "\x1b[13;5u", expected.push_back(key::CtrlEnter);
    }
    KeyDecoder d;
    std::vector<int> keys;
    // Pieces are cut by length alone, without regard to where a sequence starts or ends. The
    // eleventh and last has 490 bytes, and substr shortens it by itself.
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
        d.feed(std::string_view(bytes).substr(at, 1000));
        // No timeout between pieces: a sequence cut at the end of one has to wait for the next,
        // not be dropped.
        for (int k; (k = d.next()) != kNoKey;) keys.push_back(k);
    }
    // The last step, 4999, adds only the letter h, so nothing may be left waiting.
    EXPECT_FALSE(d.incomplete());
    EXPECT_EQ(keys, expected);
}

TEST(KeyDecoder, Latin1TerminalSendsOneBytePerCharacter) {
    // With false each byte is a Latin-1 character, and the codes are those the UTF-8 rows give for
    // the same characters. The parentheses keep the macro from splitting its arguments at the
    // commas inside the braces.
    EXPECT_EQ(decodeKeys("\xe9\xfc\xa0", false), (std::vector<int>{0x82, 0x81, 0xFF}));
    EXPECT_EQ(decodeKeys("\x80", false), std::vector<int>{D});  // a C1 control
}

// Each of the 256 codes has a Unicode character of its own that maps back to it.
TEST(Cp437, UnicodeTableIsOneToOne) {
    // The round trip proves that no two of these codes share a character, since one character
    // cannot map back to both. The counter is an int because an 8-bit one would wrap to 0 and
    // never reach 256.
    for (int code = 1; code < 256; ++code) {
        const char32_t u = cp437ToUnicode(static_cast<std::uint8_t>(code));
        EXPECT_EQ(unicodeToCp437(u), code) << code;
    }
    // Fixed values as well, because two tables that were wrong in the same way would still pass
    // the round trip.
    EXPECT_EQ(cp437ToUnicode(0xC9), U'\u2554');  // double upper left corner
    EXPECT_EQ(cp437ToUnicode(0x01), U'\u263A');  // smiling face
    EXPECT_EQ(cp437ToUnicode(0xB0), U'\u2591');  // light shade
    // Not found is -1, outside the range of codes, so it cannot be taken for a character.
    EXPECT_EQ(unicodeToCp437(U'\u20AC'), -1);    // euro sign
}

TEST(Cp437, TerminalsWithoutUnicodeGetLinesAndAscii) {
    // The letters are those of the VT100 line-drawing set, which has single lines only: l is the
    // upper left corner, q the horizontal, x the vertical and n the crossing.
    EXPECT_EQ(cp437AcsLetter(0xC9), 'l');  // double corner: the single one
    EXPECT_EQ(cp437AcsLetter(0xCD), 'q');
    EXPECT_EQ(cp437AcsLetter(0xBA), 'x');
    EXPECT_EQ(cp437AcsLetter(0xCE), 'n');
    // 0 means that the code has no line-drawing letter.
    EXPECT_EQ(cp437AcsLetter('A'), 0);
    for (int code = 0; code < 256; ++code) {
        const char c = cp437Ascii(static_cast<std::uint8_t>(code));
        // Holds whether char is signed or not: a byte from 0x80 up is either negative and fails
        // the first half, or too large and fails the second.
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << code;
    }
    EXPECT_EQ(cp437Ascii(0x82), 'e');
    EXPECT_EQ(cp437Ascii(0xC4), '-');
    EXPECT_EQ(cp437Ascii(0xB3), '|');
}

}  // namespace
}  // namespace tv::term
