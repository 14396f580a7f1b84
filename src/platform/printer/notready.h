// The printer-not-ready prompt: asks the user whether to retry, abort or ignore a write.
#pragma once

#include "platform/printer/printer.h"

namespace tv::printer {

// Shows "Error on Printer", the cause ("Printer out of paper" or "Printer off-line") and
// "Action: Retry Abort Ignore" over the screen and waits for R, A or I (either case; other
// keys sound a tone).  When input has ended the answer is Ignore.
Answer notReadyPrompt(Fault cause);

// Makes the prompt the answer of every not-ready write.
void installNotReadyPrompt();

// Where the screen is, a logo left out of a typeset document is said in a box over it ("Logo
// left out", the logo's name, "Press C to continue"), not on standard error under the screen.
void installLogoWarningBox();

// The answer with no one to ask (no screen): a print queue that holds the job (Held) takes it,
// with one warning line on standard error; any other printer that is not ready ends the run
// (Abort) with its cause on standard error.
Answer answerWithoutScreen(Fault cause);

}  // namespace tv::printer
