// Outside text (an argument, a path, a name read from a folder) as it may be echoed in a
// message on a terminal: nothing in it can move the cursor, change colours or end the line.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// `s` with every control character shown as '?': the C0 controls (below 32), DEL (127) and
// the C1 controls in either form (the bytes 0x80 to 0x9F alone, and their UTF-8 encodings
// C2 80 to C2 9F).  Other bytes, valid UTF-8 included, are kept as they are.
std::string shown(std::string_view s);

}  // namespace tv
