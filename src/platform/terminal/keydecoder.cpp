#include "platform/terminal/keydecoder.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/base/cp437.h"
#include "platform/base/keys.h"

namespace tv::term {

namespace {

constexpr char kEsc = 0x1B;
// A sequence longer than this is garbage: it is dropped without waiting for its end.
constexpr std::size_t kMaxSequence = 48;
// Kitty's codes for the keypad keys, reported when its protocol is on.
constexpr long kKittyKeypad0 = 57399, kKittyKeypadLast = 57427;
constexpr long kMaxCodePoint = 0x10FFFF;

// The modifier parameter of xterm and kitty is 1 + a bit mask.
struct Mods {
    bool shift = false, alt = false, ctrl = false, other = false;
};
Mods modsOf(long param) {
    Mods m;
    if (param < 1) return m;
    const long bits = (param - 1) & ~(64L | 128L);  // caps lock and num lock do not count
    m.shift = bits & 1;
    m.alt = bits & (2 | 32);  // alt, or meta
    m.ctrl = bits & 4;
    m.other = bits & (8 | 16);  // super, hyper
    return m;
}

// The key of a control byte (0x00-0x1F and DEL).
int controlKey(unsigned b) {
    switch (b) {
        case 0x03:
            return key::CtrlEsc;  // Ctrl-C leaves like Ctrl-Esc (no signal in raw mode)
        case 0x08:
            return key::Backspace;
        case 0x09:
            return key::Tab;
        case 0x0A:
            return key::CtrlEnter;  // Ctrl-J, line feed
        case 0x0D:
            return key::Enter;
        case 0x1B:
            return key::Esc;
        case 0x7F:
            return key::Backspace;
        default:
            if (b >= 0x01 && b <= 0x1A) return key::ctrl(static_cast<char>('A' + b - 1));
            return kDropped;  // Ctrl-@, Ctrl-\, Ctrl-], Ctrl-^, Ctrl-_
    }
}

// A Unicode character typed without Ctrl or Alt.
int characterKey(long cp) {
    if (cp < 0x20 || cp == 0x7F) return controlKey(static_cast<unsigned>(cp));
    if (cp > kMaxCodePoint) return kDropped;
    const int code = unicodeToCp437(static_cast<char32_t>(cp));
    return code >= 32 ? code : kDropped;
}

// A key given by its Unicode code and modifiers (modifyOtherKeys and kitty forms): the same key
// as the plain bytes that key sends without those modes.
int modifiedKey(long cp, Mods m) {
    if (m.other) return kDropped;
    switch (cp) {
        case 13:
            return m.ctrl ? key::CtrlEnter : key::Enter;
        case 27:
            return m.ctrl ? key::CtrlEsc : key::Esc;
        case 9:
            return m.shift ? key::ShiftTab : key::Tab;
        case 8:
        case 127:
            return key::Backspace;
        default:
            break;
    }
    if (m.ctrl && m.alt) return kDropped;
    if (m.ctrl) {
        if (cp >= 0x40 && cp < 0x7F) return controlKey(static_cast<unsigned>(cp & 0x1F));
        return kDropped;
    }
    if (m.alt) {
        if (cp >= 'a' && cp <= 'z') return key::alt(static_cast<char>(cp - 'a' + 'A'));
        if (cp >= 'A' && cp <= 'Z') return key::alt(static_cast<char>(cp));
        return kDropped;
    }
    if (m.shift && cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
    return characterKey(cp);
}

// Home, arrows, PgUp ... with modifiers: Shift is ignored, Ctrl has codes for four of them.
int navigationKey(int base, Mods m) {
    if (m.other || m.alt) return kDropped;
    if (!m.ctrl) return base;
    switch (base) {
        case key::Home:
            return key::CtrlHome;
        case key::End:
            return key::CtrlEnd;
        case key::PgUp:
            return key::CtrlPgUp;
        case key::PgDn:
            return key::CtrlPgDn;
        default:
            return kDropped;
    }
}

// F1..F12 with modifiers; a plain F10 is Ctrl-Esc.
int functionKey(int n, Mods m) {
    if (m.other) return kDropped;
    if (m.ctrl) return key::fn(n) + key::CtrlOffset;
    if (m.alt) return key::fn(n) + key::AltOffset;
    if (m.shift) return key::fn(n) + key::ShiftOffset;
    return n == 10 ? key::CtrlEsc : key::fn(n);
}

int keypadKey(long kitty, Mods m) {
    static constexpr std::array<int, kKittyKeypadLast - kKittyKeypad0 + 1> kKeys = {
        '0',
        '1',
        '2',
        '3',
        '4',
        '5',
        '6',
        '7',
        '8',
        '9',
        '.',
        '/',
        '*',
        key::KeypadMinus,
        key::KeypadPlus,
        key::Enter,
        '=',
        ',',
        key::Left,
        key::Right,
        key::Up,
        key::Down,
        key::PgUp,
        key::PgDn,
        key::Home,
        key::End,
        key::Ins,
        key::Del,
        kDropped /* the centre key, Begin */};
    const int k = kKeys[static_cast<std::size_t>(kitty - kKittyKeypad0)];
    if (k == key::Enter) return m.ctrl ? key::CtrlEnter : key::Enter;
    if (k > 255 && k != key::KeypadMinus && k != key::KeypadPlus) return navigationKey(k, m);
    if (m.ctrl || m.alt || m.other) return kDropped;
    return k;
}

// The key of a CSI n~ (or rxvt's n^, n$, n@) number.
int tildeKey(long n, Mods m) {
    switch (n) {
        case 1:
        case 7:
            return navigationKey(key::Home, m);
        case 2:
            return navigationKey(key::Ins, m);
        case 3:
            return navigationKey(key::Del, m);
        case 4:
        case 8:
            return navigationKey(key::End, m);
        case 5:
            return navigationKey(key::PgUp, m);
        case 6:
            return navigationKey(key::PgDn, m);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return functionKey(static_cast<int>(n - 10), m);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return functionKey(static_cast<int>(n - 11), m);
        case 23:
        case 24:
            return functionKey(static_cast<int>(n - 12), m);
        // rxvt's Shift-F3 .. Shift-F10
        case 25:
        case 26:
            return functionKey(static_cast<int>(n - 22), Mods{.shift = true});
        case 28:
        case 29:
            return functionKey(static_cast<int>(n - 23), Mods{.shift = true});
        case 31:
        case 32:
        case 33:
        case 34:
            return functionKey(static_cast<int>(n - 24), Mods{.shift = true});
        default:
            return kDropped;
    }
}

int letterKey(char final, Mods m) {
    switch (final) {
        case 'A':
            return navigationKey(key::Up, m);
        case 'B':
            return navigationKey(key::Down, m);
        case 'C':
            return navigationKey(key::Right, m);
        case 'D':
            return navigationKey(key::Left, m);
        case 'H':
            return navigationKey(key::Home, m);
        case 'F':
            return navigationKey(key::End, m);
        case 'P':
            return functionKey(1, m);
        case 'Q':
            return functionKey(2, m);
        case 'R':
            return functionKey(3, m);
        case 'S':
            return functionKey(4, m);
        default:
            return kDropped;
    }
}

bool isParam(unsigned char c) {
    return c >= 0x30 && c <= 0x3F;
}
bool isIntermediate(unsigned char c) {
    return c >= 0x20 && c <= 0x2F;
}
bool isFinal(unsigned char c) {
    return c >= 0x40 && c <= 0x7E;
}

}  // namespace

// The numbers of a CSI parameter string "a:b;c;d": up to four fields of up to three parts.
struct KeyDecoder::Params {
    std::array<std::array<long, 3>, 4> v{};
    std::array<int, 4> parts{};  // parts given per field (0 when the field is empty)
    int count = 0;               // fields given
    bool valid = true;

    explicit Params(std::string_view s) { valid = s.empty() || read(s); }
    bool read(std::string_view s) {
        if (s[0] < '0' || s[0] > ';') return false;  // a private marker (< = > ?): not a key
        int field = 0, part = 0;
        count = 1;
        bool digits = false;
        for (char c : s) {
            if (c == ';' || c == ':') {
                if (digits) parts[field] = part + 1;
                digits = false;
                if (c == ';') {
                    if (++field >= 4) return false;
                    part = 0;
                    ++count;
                } else if (++part >= 3) {
                    return false;
                }
            } else if (c >= '0' && c <= '9') {
                long& x = v[field][part];
                if (x > kMaxCodePoint) return false;
                x = x * 10 + (c - '0');
                digits = true;
            } else {
                return false;
            }
        }
        if (digits) parts[field] = part + 1;
        return true;
    }
    long get(int field, long fallback) const { return parts[field] ? v[field][0] : fallback; }
};

int KeyDecoder::next(bool timedOut) {
    if (timedOut) discarding_ = false;  // the overlong sequence has stopped: read on normally
    for (;;) {
        if (pos_ >= buf_.size()) {
            buf_.clear();
            pos_ = 0;
            return kNoKey;
        }
        std::size_t used = 0;
        int k = parse(timedOut, used);
        pos_ += used;
        if (pos_ > 4096 && pos_ * 2 > buf_.size()) {
            buf_.erase(0, pos_);
            pos_ = 0;
        }
        if (k != kNoKey || used == 0) return k;
        // kNoKey with bytes used: something ignored (a key release); go on
    }
}

// Decodes the key at pos_; `used` gets the bytes it took.  kNoKey with used == 0: incomplete.
int KeyDecoder::parse(bool timedOut, std::size_t& used) {
    const std::string_view in = std::string_view(buf_).substr(pos_);
    const auto b = static_cast<unsigned char>(in[0]);
    if (discarding_) {
        // the tail of an overlong sequence, up to and including its final byte
        std::size_t i = 0;
        while (i < in.size() && (isParam(in[i]) || isIntermediate(in[i]))) ++i;
        if (i < in.size()) {
            discarding_ = false;
            if (isFinal(in[i])) ++i;
        }
        used = i;
        return kNoKey;
    }
    if (b == kEsc) {
        if (in.size() == 1) {
            if (!timedOut) return kNoKey;
            used = 1;
            return key::Esc;  // ESC alone
        }
        const auto c = static_cast<unsigned char>(in[1]);
        if (c == '[') return csi(timedOut, used);
        if (c == 'O') return ss3(timedOut, used);
        if (c < 0x20 || c >= 0x7F) {
            // ESC before another ESC, a control byte or a character: a lone Esc, then that key
            used = 1;
            return key::Esc;
        }
        used = 2;  // ESC + a character: Alt and that character
        return modifiedKey(c, Mods{.alt = true});
    }
    if (b < 0x20 || b == 0x7F) {
        used = 1;
        return controlKey(b);
    }
    if (b < 0x80) {
        used = 1;
        return b;
    }
    if (!utf8_) {
        used = 1;
        return characterKey(b);  // Latin-1
    }
    return utf8Char(timedOut, used);
}

int KeyDecoder::utf8Char(bool timedOut, std::size_t& used) {
    const std::string_view in = std::string_view(buf_).substr(pos_);
    const auto b = static_cast<unsigned char>(in[0]);
    std::size_t len = 0;
    long cp = 0, min = 0;
    // (C0, C1 and F5-F7 only start overlong or out-of-range forms, dropped whole below)
    if (b >= 0xC0 && b <= 0xDF)
        len = 2, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        len = 3, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF7)
        len = 4, cp = b & 0x07, min = 0x10000;
    std::size_t i = 1;
    for (; i < len && i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if ((c & 0xC0) != 0x80) break;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (len && i == len) {
        used = len;
        if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > kMaxCodePoint) return kDropped;
        return characterKey(cp);
    }
    if (len && i == in.size() && !timedOut) return kNoKey;  // the rest is on its way
    // a stray continuation byte, an invalid lead byte, or a character cut short: drop what
    // belongs to it, keep the byte that broke it
    used = std::max<std::size_t>(i, 1);
    while (used < in.size() && (static_cast<unsigned char>(in[used]) & 0xC0) == 0x80) ++used;
    return kDropped;
}

int KeyDecoder::csi(bool timedOut, std::size_t& used) {
    const std::string_view in = std::string_view(buf_).substr(pos_);
    // The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E
    if (in.size() >= 3 && in[2] == '[') {
        if (in.size() == 3) {
            if (timedOut) return used = 3, kDropped;
            return kNoKey;
        }
        if (in[3] >= 'A' && in[3] <= 'E') return used = 4, functionKey(in[3] - 'A' + 1, Mods{});
        return used = 3, kDropped;
    }
    std::size_t i = 2;
    while (i < in.size() && isParam(in[i])) ++i;
    const std::string_view params = in.substr(2, i - 2);
    // rxvt ends a shifted key with '$', which is otherwise an intermediate byte
    if (i < in.size() && in[i] == '$' && i > 2) {
        used = i + 1;
        const Params p(params);
        if (!p.valid || p.count != 1) return kDropped;
        return tildeKey(p.get(0, 0), Mods{.shift = true});
    }
    const std::size_t inter = i;
    while (i < in.size() && isIntermediate(in[i])) ++i;
    if (i >= in.size()) {
        if (i > kMaxSequence) return used = i, discarding_ = true, kDropped;
        if (timedOut) return used = i, kDropped;
        return kNoKey;
    }
    const auto final = static_cast<unsigned char>(in[i]);
    if (!isFinal(final)) return used = i, kDropped;  // broken: keep the byte that broke it
    used = i + 1;
    const Params p(params);
    if (!p.valid || inter != i) return kDropped;
    switch (final) {
        case '~': {
            const long n = p.get(0, 0);
            if (n == 27) return modifiedKey(p.get(2, 0), modsOf(p.get(1, 1)));  // modifyOtherKeys
            return tildeKey(n, modsOf(p.get(1, 1)));
        }
        case '^':
            return p.count == 1 ? tildeKey(p.get(0, 0), Mods{.ctrl = true}) : kDropped;
        case '@':
            return p.count == 1 ? tildeKey(p.get(0, 0), Mods{.shift = true, .ctrl = true})
                                : kDropped;
        case 'u': {
            // kitty: code[:shifted[:base]] ; mods[:event] ; text
            if (p.count < 1 || !p.parts[0]) return kDropped;
            if (p.parts[1] >= 2 && p.v[1][1] == 3) return kNoKey;  // a release: ignored
            const Mods m = modsOf(p.get(1, 1));
            long cp = p.v[0][0];
            if (m.shift && p.parts[0] >= 2 && p.v[0][1]) cp = p.v[0][1];
            if (cp >= kKittyKeypad0 && cp <= kKittyKeypadLast) return keypadKey(cp, m);
            return modifiedKey(cp, m);
        }
        case 'Z':
            return key::ShiftTab;
        case 'a':
        case 'b':
        case 'c':
        case 'd':  // rxvt's Shift-arrows
            return p.count ? kDropped : letterKey(static_cast<char>(final - 'a' + 'A'), Mods{});
        default:
            if (p.count > 2) return kDropped;
            return letterKey(static_cast<char>(final), modsOf(p.get(1, 1)));
    }
}

int KeyDecoder::ss3(bool timedOut, std::size_t& used) {
    const std::string_view in = std::string_view(buf_).substr(pos_);
    std::size_t i = 2;
    while (i < in.size() && isParam(in[i])) ++i;  // old xterms: ESC O 5 H for Ctrl-Home
    if (i >= in.size()) {
        if (i == 2 && timedOut) return used = 2, key::alt('O');  // Alt-O, not a sequence
        if (i > kMaxSequence) return used = i, discarding_ = true, kDropped;
        if (timedOut) return used = i, kDropped;
        return kNoKey;
    }
    const auto final = static_cast<unsigned char>(in[i]);
    if (!isFinal(final)) return used = i, kDropped;
    used = i + 1;
    const Params p(in.substr(2, i - 2));
    if (!p.valid || p.count > 2) return kDropped;
    const Mods m = modsOf(p.get(p.count > 0 ? p.count - 1 : 0, 1));
    switch (final) {
        case 'M':
            return m.ctrl ? key::CtrlEnter : key::Enter;  // keypad Enter
        case 'j':
            return '*';
        case 'k':
            return key::KeypadPlus;
        case 'l':
            return ',';
        case 'm':
            return key::KeypadMinus;
        case 'n':
            return '.';
        case 'o':
            return '/';
        case 'X':
            return '=';
        case 'a':
        case 'b':
        case 'c':
        case 'd':  // rxvt's Ctrl-arrows
            return letterKey(static_cast<char>(final - 'a' + 'A'), Mods{.ctrl = true});
        default:
            if (final >= 'p' && final <= 'y') return '0' + (final - 'p');  // keypad digits
            return letterKey(static_cast<char>(final), m);
    }
}

std::vector<int> decodeKeys(std::string_view bytes, bool utf8) {
    KeyDecoder d(utf8);
    d.feed(bytes);
    std::vector<int> keys;
    for (;;) {
        int k = d.next();
        if (k == kNoKey) k = d.next(true);
        if (k == kNoKey) return keys;
        keys.push_back(k);
    }
}

}  // namespace tv::term
