// The boxes the service shows over everything: the stop box's message line and the
// "Program Halt" window of a fatal failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::screen {

// The stop box's message as shown: between single quotes, at most 46 characters with the
// quotes, or "NO REASON GIVEN" for a blank message.
std::string stopMessage(std::string_view message);

// Shows the lines in a framed window in the middle of the screen (the first line as title,
// the last as prompt), waits for a key and gives the display back.
void haltWindow(const std::vector<std::string>& lines);

// A box in the stop box's place, frame and colours with three centred lines (title, message,
// choices) that waits for one of `letters`, in either case; any other key sounds a tone.
// Returns the letter in upper case, or 0 when input has ended.  The screen under the box is
// given back.
char choiceBox(std::string_view title, std::string_view message, std::string_view choices,
               std::string_view letters);

}  // namespace tv::screen
