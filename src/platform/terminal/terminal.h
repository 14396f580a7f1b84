// The real terminal as a display of the screen service, through ncursesw.
//
// The 25x80 grid is drawn at the terminal's top-left corner; code page 437 is drawn as Unicode
// on a UTF-8 terminal, and through the alternate character set and plain ASCII otherwise.  Keys
// are read as raw bytes and decoded by KeyDecoder.  Terminfo strings go out with their padding
// as tputs gives it.  The terminal is given back on shutdown(), at std::exit and on SIGTERM,
// SIGHUP and SIGINT (see setSignalHandler).
//
// Ctrl-Z (a key in raw mode) and SIGTSTP stop the program with the terminal given back to the
// shell; when the program goes on (SIGCONT), the terminal is taken again and the whole screen
// drawn anew.  A SIGTSTP ignored at start stays ignored, and Ctrl-Z is then a key like the
// others.  While shutdown() gives the terminal back, the signals wait, and then go to the
// handlers the program had before open().
#pragma once

#include <memory>
#include <string>

#include "platform/screen/backend.h"

namespace tv::term {

struct TerminalOptions {
    int inFd = 0;                // where keys come from
    int outFd = 1;               // where the display goes; both must be the terminal
    const char* type = nullptr;  // terminal type; $TERM when null
};

// With a handler set, SIGTERM, SIGHUP and SIGINT do not end the program where they strike (in
// the middle of a file write, say): the next key read or look calls handler(sig) from the
// program's own flow, and the handler ends the program.  Without a handler, when it returns, or
// on a second signal before the first is taken, the terminal is given back and the signal ends
// the program at once.
using SignalHandler = void (*)(int sig);
void setSignalHandler(SignalHandler handler);

class TerminalBackend final : public screen::Backend {
  public:
    // Takes over the terminal; null with `error` set when there is no usable terminal: not a
    // terminal, no terminal type, a type the terminfo database does not know, or one that
    // cannot move the cursor ("dumb").  Only one may be open at a time.
    static std::unique_ptr<TerminalBackend> open(const TerminalOptions& options = {},
                                                 std::string* error = nullptr);
    ~TerminalBackend() override;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    void present(const screen::Grid& grid) override;
    void scrolled(int top, int left, int rows, int cols, int count) override;
    void cursor(int row, int col, bool visible) override;
    int readKey() override;
    int peekKey() override;
    void beep() override;
    void shutdown() override;

    // What the terminal turned out to offer.
    bool utf8() const;
    int colours() const;  // 16, 8 (bright foreground as bold) or 0 (monochrome)
    // The terminal's input has ended (readKey() gives key::Closed).
    bool closed() const;

    struct State;

  private:
    explicit TerminalBackend(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace tv::term
