// Dates as day numbers: the count of days since 28 December 1800, so 1 January 1801 is 4.
// Valid for 1801 to 2099; anything else is -1.
#pragma once

#include <cstdint>

namespace tv {

// The day number of month m, day d, year y; a year below 100 has 1900 added.  -1 if invalid.
std::int32_t dayNumber(int month, int day, int year);

// The date of a day number; false when the number is not a valid day (0 included).
bool dateOfDay(std::int32_t dayNo, int& month, int& day, int& year);

// Today's date from the system clock, as a day number.
std::int32_t today();

}  // namespace tv
