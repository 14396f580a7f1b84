// The global variables that the procedures pass to one another beside the record buffers
// (data/records.h); the report service keeps the page and line counters here.
#pragma once

#include <cstdint>

#include "data/types.h"

namespace tv {

struct Globals {
    std::int16_t ACTION = 0;  // 1 add, 2 change, 3 delete, 4 pick; 0 once done
    Str<30> MESSAGE;          // the forms' message line
    Str<10> QUOTENO;          // quote last chosen
    Str<1> REPLY;             // behind "Press ENTER to continue" prompts
    std::int16_t PAGE = 0;    // report page counter
    std::int16_t LINE = 0;    // report line counter
};
extern Globals GLO;

}  // namespace tv
