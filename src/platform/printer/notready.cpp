#include "platform/printer/notready.h"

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

void installNotReadyPrompt() {
    setNotReadyHandler(&notReadyPrompt);
}

}  // namespace tv::printer
