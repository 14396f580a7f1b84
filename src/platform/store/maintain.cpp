#include "platform/store/engine.h"

namespace tv::store::detail {

int Table::check(std::string& out) {
    out += "not yet\n";
    return 0;
}

bool Table::rebuild(std::string& out) {
    out += "not yet\n";
    return false;
}

}  // namespace tv::store::detail
