/*
 * Keeps one process-wide entry limit, which add() in every Table reads.
 */
#include "platform/table/table.h"

namespace tv::table {

namespace {
std::size_t limit = 0;
}

void setCapacity(std::size_t entries) {
    limit = entries;
}

std::size_t capacity() {
    return limit;
}

}  // namespace tv::table
