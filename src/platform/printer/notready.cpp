/*
 * Turns a printer fault into Retry, Abort or Ignore, by asking in a box over the screen or,
 * without a screen, by a fixed rule and a line on standard error. The answer goes back to
 * askNotReady, which acts on it; nothing here resends bytes or ends the program.
 */
#include "platform/printer/notready.h"

#include <cstdio>

#include "platform/printer/typeset.h"
#include "platform/screen/stopbox.h"

namespace tv::printer {

Answer notReadyPrompt(Fault cause) {
    const char* why = cause == Fault::PaperOut ? "Printer out of paper" : "Printer off-line";
    switch (screen::choiceBox("Error on Printer", why, "Action: Retry Abort Ignore", "RAI")) {
        case 'R':
            return Answer::Retry;
        case 'A':
            return Answer::Abort;  // the program's shutdown routine restores and closes
        default:
            return Answer::Ignore;
    }
}

Answer answerWithoutScreen(Fault cause) {
    if (cause == Fault::Held) {
        // The name is set only while askNotReady runs its handler, so it is read here, during the
        // call.
        const std::string what = notReadyWhat().empty() ? "the print queue" : notReadyWhat();
        std::fprintf(stderr,
                     "tallivora: warning: %s is stopped: the job waits there until it is "
                     "started\n",
                     what.c_str());
        return Answer::Ignore;
    }
    std::fprintf(stderr, "tallivora: %s\n",
                 cause == Fault::PaperOut ? "Printer out of paper" : "Printer off-line");
    return Answer::Abort;
}

void installNotReadyPrompt() {
    setNotReadyHandler(&notReadyPrompt);
}

void installLogoWarningBox() {
    setTypesetWarner([](const std::string& logo, const std::string&) {
        (void)screen::choiceBox("Logo left out", logo + " is not a usable PNG",
                                "Press C to continue", "C");
    });
}

}  // namespace tv::printer
