#include "platform/printer/notready.h"

#include "platform/screen/screen.h"
#include "platform/screen/stopbox.h"
#include "platform/store/files.h"

namespace tv::printer {

Answer notReadyPrompt(Fault cause) {
    const char* why = cause == Fault::PaperOut ? "Printer out of paper" : "Printer off-line";
    switch (screen::choiceBox("Error on Printer", why, "Action: Retry Abort Ignore", "RAI")) {
        case 'R':
            return Answer::Retry;
        case 'A':
            store::closeAll();
            screen::shutdown();
            return Answer::Abort;
        default:
            return Answer::Ignore;
    }
}

void installNotReadyPrompt() {
    setNotReadyHandler(&notReadyPrompt);
}

}  // namespace tv::printer
