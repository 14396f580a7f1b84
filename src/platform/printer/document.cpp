/*
 * Turns printed figures and padded record text into what a typeset page shows, and holds the
 * process-wide typesetting switch and current document.
 */
#include "platform/printer/document.h"

namespace tv::printer {

namespace {

bool g_typesetting = false;
// Borrowed, not owned: a Document must outlive the JobDocument that names it.
const Document* g_document = nullptr;

bool digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return text;
}

std::string grouped(std::string_view shown) {
    std::size_t b = shown.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const std::string_view s = shown.substr(b, shown.find_last_not_of(' ') + 1 - b);
    // Only a plain figure is regrouped: an optional sign, digits and commas, a point and its
    // digits, a trailing sign.  Asterisks, or anything else, stay exactly as shown.
    std::size_t i = 0;
    std::string lead;
    if (s[i] == '-') lead = "-", ++i;
    std::string digits;
    for (; i < s.size() && (digit(s[i]) || s[i] == ','); ++i)
        if (s[i] != ',') digits += s[i];
    // The point, decimals and trailing sign from here on are copied unchanged.
    const std::size_t restAt = i;
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && digit(s[i]); ++i) {
        }
    if (i < s.size() && s[i] == '-' && lead.empty()) ++i;
    // Leftover characters or no digit before the point, as in ".50", return the text only trimmed.
    if (i != s.size() || digits.empty()) return std::string(s);
    std::string out = lead;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // True where the digits left are a multiple of three: 1234567 gets commas at k=1 and k=4.
        if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    out.append(s.substr(restAt));
    return out;
}

void setTypesetting(bool on) {
    g_typesetting = on;
}

bool typesetting() {
    return g_typesetting;
}

const Document* jobDocument() {
    return g_document;
}

JobDocument::JobDocument(const Document* doc) : before_(g_document) {
    g_document = doc;
}

// Nested scopes must end in reverse order, or a stale pointer comes back.
JobDocument::~JobDocument() {
    g_document = before_;
}

}  // namespace tv::printer
