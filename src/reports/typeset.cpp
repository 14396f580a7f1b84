/*
 * Turns record fields into the strings a typeset document holds and loads the company's logo into
 * that document. Text is trimmed, while numbers keep the width of their picture. The logo search
 * tries the company's own file first and then the general one.
 */
#include "reports/typeset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/folder/folder.h"
#include "platform/printer/typeset.h"
#include "platform/store/files.h"

namespace tv::reports {

std::string fieldText(const VarRef& v) {
    return std::string(printer::trimmed(v.text()));
}

// Only number pictures take the second path: a buffer of exactly p.width blanks is filled in
// place. A field without a valid number is formatted as 0.0.
std::string shownField(const VarRef& v, const pic::Picture& p) {
    if (p.kind != pic::Kind::Number) return pic::format(p, v);
    std::string s(static_cast<std::size_t>(p.width), ' ');
    pic::formatNumberTo(p, v.valid() ? v.number() : 0.0, s.data());
    return s;
}

namespace {

// The bytes of the regular file `name` in the data folder, at most one past the logo's limit;
// false when it is not there (or not a regular file).
bool readFile(const std::string& name, std::string& bytes) {
    const int fd = folder::openIn(store::directory(), name.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    bytes.clear();
    char buf[64 * 1024];
    while (bytes.size() <= printer::kMaxLogoBytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal can interrupt a read before any data arrives; that is no end of file, so the
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// An empty number is refused too, since it would give the name "LOGO-.png". The cast is needed
// because isalnum is undefined for negative char values.
bool nameable(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

void readLogo(printer::Document& doc, const std::string& company) {
    doc.logo.clear();
    doc.logoName.clear();
    const std::string number(printer::trimmed(company));
    // Company "7" tries LOGO-7.png and then LOGO.png. For "A/1" the first name is empty and is
    // skipped, leaving only LOGO.png.
    for (const std::string& name :
         {nameable(number) ? "LOGO-" + number + ".png" : std::string(), std::string("LOGO.png")}) {
        if (!name.empty() && readFile(name, doc.logo)) {
            doc.logoName = name;
            return;
        }
    }
    doc.logo.clear();
}

}  // namespace tv::reports
