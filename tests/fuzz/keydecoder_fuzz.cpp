// libFuzzer target: the key decoder on any bytes, arriving in pieces with the Esc timeout
// passing after some of them.  Every byte is consumed (nothing is left undecided once the
// timeout has passed at the end), each result is a key with a name, a character or a dropped
// input, no more keys come out than bytes went in, and without a timeout in between the
// pieces decode as the whole string does (where no sequence is long enough to be dropped
// before its end arrives; a run of dropped bytes may be dropped in more pieces).
//
// Input: [flags: bit 0 Latin-1][piece length][piece][after: bit 0 the timeout passes]...
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/base/keys.h"
#include "platform/terminal/keydecoder.h"

namespace {

using namespace tv;
using tv::fuzz::Input;

void check(bool ok, const std::string& what) {
    if (!ok) fuzz::fail("keydecoder_fuzz", what);
}

void checkKey(int k) {
    if (k == term::kDropped || (k >= 32 && k <= 255)) return;
    check(k > 255 && key::name(k).rfind("key ", 0) != 0, "a key without a name: " + key::name(k));
}

// Every key the decoder has ready now, the timeout passed or not.
void drain(term::KeyDecoder& d, bool timedOut, std::vector<int>& keys) {
    for (int k; (k = d.next(timedOut)) != term::kNoKey;) {
        checkKey(k);
        keys.push_back(k);
        check(keys.size() < 1u << 20, "the decoder does not stop");
    }
}

// A run of parameter and intermediate bytes as long as a sequence the decoder drops before
// its end when it arrives in pieces.
bool hasLongSequence(const std::string& s) {
    std::size_t run = 0;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        run = b >= 0x20 && b <= 0x3F ? run + 1 : 0;
        if (run >= 40) return true;
    }
    return false;
}

// The keys with each run of dropped inputs as one: bytes dropped together in one piece may
// be dropped in two when they arrive in two.
std::vector<int> bells(std::vector<int> keys) {
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](int a, int b) { return a == term::kDropped && b == term::kDropped; }),
               keys.end());
    return keys;
}

std::vector<std::string> seeds() {
    const std::string keys[] = {
        "\x1b[A\x1b[1;5H\x1b[3~",                 // Up, Ctrl-Home, Del
        "\x1bOP\x1bO5H\x1b[[A",                   // F1 (SS3), Ctrl-Home (old xterm), F1 (Linux)
        "\x1b[27;5;13~\x1b[13;5u\x1b[57414u",     // Ctrl-Enter twice, keypad Enter (kitty)
        "\x1b[97;1:3u\x1b[2$\x1b[5^\x1bx",        // a release, Shift-Ins, Ctrl-PgUp, Alt-X
        "caf\xc3\xa9 \xe2\x82\xac\xc3\x1b",       // UTF-8, a character cut short
        "\x1b[" + std::string(60, '1') + "~abc",  // a sequence too long
        "\x1b\x1b\x1b[\x7f\x03\x0d\x0a\x09\x08",  // Esc, control bytes
    };
    std::vector<std::string> s;
    for (const std::string& k : keys)
        for (const char flags : {'\0', '\1'}) {
            std::string seed(1, flags);
            for (std::size_t i = 0; i < k.size(); i += 3) {
                const std::string piece = k.substr(i, 3);
                seed += static_cast<char>(piece.size());
                seed += piece;
                seed += static_cast<char>(i % 2);
            }
            s.push_back(seed);
        }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tv::fuzz::writeSeedsIfAsked(seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const bool utf8 = (in.byte() & 1) == 0;
    term::KeyDecoder d(utf8);
    std::vector<int> keys;
    std::string all;
    bool timeouts = false;
    while (!in.empty()) {
        const std::string piece = in.text(in.byte());
        all += piece;
        d.feed(piece);
        drain(d, false, keys);
        if (in.byte() & 1) {
            timeouts = true;
            drain(d, true, keys);
        }
    }
    drain(d, true, keys);
    check(!d.incomplete(), "bytes left undecided after the timeout");
    check(keys.size() <= all.size(), "more keys than bytes");
    if (!timeouts && !hasLongSequence(all))
        check(bells(keys) == bells(term::decodeKeys(all, utf8)),
              "pieces decode otherwise than the whole");
    return 0;
}
