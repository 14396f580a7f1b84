// Turns the bytes a terminal sends for its keys into key codes (platform/base/keys.h).  Pure:
// no terminal is needed, so every encoding is testable as a string of bytes.
//
// Understood: control bytes, UTF-8 (or Latin-1) characters mapped to code page 437, CSI and SS3
// sequences of xterm, rxvt, the Linux console and tmux/screen, xterm's modifyOtherKeys form
// CSI 27;m;code~ and the CSI code;m u form of kitty's keyboard protocol.  A lone ESC can only be
// told from the start of a sequence by time: the caller waits a short moment (kEscTimeoutMs)
// for more bytes and then calls next(true).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tv::term {

// The wait after an incomplete sequence before it is taken as it stands.
constexpr int kEscTimeoutMs = 25;

// next() results besides key codes.
constexpr int kNoKey = 0;     // the bytes so far do not yet make a key
constexpr int kDropped = -2;  // unknown or broken input was dropped: ring the bell

class KeyDecoder {
  public:
    // `utf8`: characters arrive as UTF-8; otherwise each byte from 0x80 is a Latin-1 character.
    explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

    void feed(std::string_view bytes) { buf_.append(bytes); }

    // The next key code, kDropped for input thrown away, or kNoKey when nothing complete is
    // buffered.  With `timedOut` (no byte came within the Esc timeout) an incomplete sequence is
    // resolved: a lone ESC is Esc, anything else incomplete is dropped.
    int next(bool timedOut = false);

    // True when bytes are buffered that next() cannot yet decide on: wait for more, up to the
    // Esc timeout.
    bool incomplete() const { return pos_ < buf_.size() || discarding_; }

  private:
    struct Params;
    int parse(bool timedOut, std::size_t& used);
    int csi(bool timedOut, std::size_t& used);
    int ss3(bool timedOut, std::size_t& used);
    int utf8Char(bool timedOut, std::size_t& used);

    std::string buf_;
    std::size_t pos_ = 0;      // start of the undecoded bytes
    bool discarding_ = false;  // inside an overlong sequence: skip up to its final byte
    bool utf8_;
};

// Decodes a whole byte string as if the Esc timeout passed at its end; kDropped entries stay in.
std::vector<int> decodeKeys(std::string_view bytes, bool utf8 = true);

}  // namespace tv::term
