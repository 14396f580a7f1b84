#include "app/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <queue>
#include <span>
#include <tuple>
#include <type_traits>
#include <vector>

#include "data/dates.h"
#include "data/records.h"
#include "platform/base/cp437.h"
#include "platform/base/errcode.h"
#include "platform/base/progress.h"
#include "platform/base/shown.h"
#include "platform/cleanup.h"
#include "platform/csv/csv.h"
#include "platform/folder/folder.h"
#include "platform/picture/picture.h"
#include "platform/store/errors.h"
#include "platform/store/files.h"

namespace tv {

namespace {

namespace err = store::err;

// ---- How each field is written and read ---------------------------------------------------

// What a field holds beyond its stored type: strings are text or the labels flag, REALs and
// SHORTs numbers shown through a picture, the LONG a date, the DECIMAL a telephone number.
enum class As : std::uint8_t { Text, Flag, Number, Date, Phone };

struct Rule {
    As as = As::Text;
    const pic::Picture* picture = nullptr;  // numbers
};

constexpr Rule kText{};
constexpr Rule kFlag{As::Flag};
constexpr Rule kDate{As::Date};
constexpr Rule kPhone{As::Phone};
constexpr Rule num(const pic::Picture& p) {
    return {As::Number, &p};
}

constexpr Rule kProductRules[] = {kText, kText, kText, num(pic::kNumber10), num(pic::kNumber11)};
constexpr Rule kItemRules[] = {kText,
                               num(pic::kNumber3),
                               kText,
                               kText,
                               num(pic::kQuantity11),
                               kText,
                               num(pic::kNumber10),
                               num(pic::kNumber11),
                               kText};
constexpr Rule kNameRules[] = {kText, kDate, kText, kText, kText, kText};
constexpr Rule kCustomerRules[] = {kText, kText, kText, kText, kText, kPhone, kText, kFlag, kText};
constexpr Rule kCompanyRules[] = {kText,
                                  kText,
                                  kText,
                                  kText,
                                  kText,
                                  kText,
                                  kText,
                                  kText,
                                  kText,
                                  kText,
                                  kText,
                                  num(pic::kRate5),
                                  kText,
                                  kText,
                                  num(pic::kFactor6),
                                  num(pic::kFactor6),
                                  kText};
static_assert(std::size(kProductRules) == kProductLayout.count);
static_assert(std::size(kItemRules) == kItemLayout.count);
static_assert(std::size(kNameRules) == kNameLayout.count);
static_assert(std::size(kCustomerRules) == kCustomerLayout.count);
static_assert(std::size(kCompanyRules) == kCompanyLayout.count);

// Calls f(index, member) for every field of the record, in the order of its image.
template <class L, class F>
void forEachField(const L& layout, typename L::Record& r, F&& f) {
    std::size_t i = 0;
    std::apply([&](const auto&... c) { (f(i++, r.*(c.member)), ...); }, layout.columns);
}

// The column name of a field: "QTP:NUMBER" -> "number".
std::string columnName(const char* field) {
    std::string_view s(field);
    s.remove_prefix(s.find(':') + 1);
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The next character of UTF-8 text at `i`, moving `i` past it; nullopt for a byte sequence
// that is not UTF-8 (a stray continuation byte, a cut sequence, an overlong form, a surrogate).
std::optional<char32_t> nextUtf8(std::string_view s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    int n = 0;
    char32_t v = 0;
    char32_t least = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        n = 1, v = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2, v = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3, v = c & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + static_cast<std::size_t>(n) >= s.size()) return std::nullopt;
    for (int k = 1; k <= n; ++k) {
        const unsigned char d = b(i + static_cast<std::size_t>(k));
        if ((d & 0xC0) != 0x80) return std::nullopt;
        v = v << 6 | (d & 0x3F);
    }
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    i += static_cast<std::size_t>(n) + 1;
    return v;
}

std::string quoted(std::string_view v) {
    constexpr std::size_t kMost = 40;
    std::string s = shown(v.substr(0, kMost));
    return "\"" + s + (v.size() > kMost ? "...\"" : "\"");
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// ---- Writing a field ------------------------------------------------------------------------

template <std::size_t N>
void writeField(std::string& out, const Str<N>& s, const Rule&) {
    const std::string t = s.trimmed();
    for (char c : t) appendUtf8(out, cp437ToUnicode(static_cast<std::uint8_t>(c)));
}

template <class T>
void writeInteger(std::string& out, T v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void writeField(std::string& out, const double& v, const Rule&) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);  // the shortest that reads back
    out.append(buf, r.ptr);
}

void writeField(std::string& out, const std::int16_t& v, const Rule&) {
    writeInteger(out, v);
}

void writeField(std::string& out, const std::int32_t& v, const Rule&) {
    if (v == 0) return;
    int m = 0, d = 0, y = 0;
    if (!dateOfDay(v, m, d, y)) {
        writeInteger(out, v);  // not a day: kept as it stands, refused when read back
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    out += buf;
}

template <int D>
void writeField(std::string& out, const Decimal<D>& v, const Rule&) {
    if (v.value != 0) writeInteger(out, v.value);
}

// ---- Reading a field ------------------------------------------------------------------------

// Each reader returns the reason the text cannot be the field's value, or "" when it is.

// Whether the text is printable ASCII only, which code page 437 holds as it stands.
bool plainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

template <std::size_t N>
std::string readField(std::string_view text, Str<N>& s, const Rule& rule) {
    if (rule.as == As::Text && plainAscii(text)) {  // the common case, without decoding
        if (text.size() > N)
            return std::to_string(text.size()) + " characters where the field holds " +
                   std::to_string(N);
        s = text;
        return "";
    }
    std::string bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = nextUtf8(text, i);
        if (!c) return "not UTF-8 text (save the file as UTF-8 CSV)";
        if (*c == '\r' || *c == '\n') return "a line break in a field of one line";
        if (*c < 0x20 || *c == 0x7F) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "a control character (U+%04X)",
                          static_cast<unsigned>(*c));
            return buf;
        }
        const int code = unicodeToCp437(*c);
        if (code < 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "the character U+%04X has no code page 437 form",
                          static_cast<unsigned>(*c));
            return buf;
        }
        bytes += static_cast<char>(code);
    }
    if (rule.as == As::Flag) {
        if (bytes.size() == 1 && (bytes[0] == 'y' || bytes[0] == 'n'))
            bytes[0] = static_cast<char>(bytes[0] - 'a' + 'A');
        if (!bytes.empty() && bytes != "Y" && bytes != "N") return quoted(text) + " is not Y or N";
    }
    if (bytes.size() > N)
        return std::to_string(bytes.size()) + " characters where the field holds " +
               std::to_string(N);
    s = bytes;
    return "";
}

// The limits of a number picture: digits before the point and whether a sign shows.
std::string fitsPicture(std::string_view text, double v, const pic::Picture& p) {
    if (v < 0 && p.signPos < 0) return quoted(text) + " is negative; the field has no sign";
    static constexpr double kTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double most = p.intDigits >= 0 && p.intDigits < static_cast<int>(std::size(kTen))
                            ? kTen[p.intDigits]
                            : std::pow(10.0, p.intDigits);
    if (std::fabs(v) >= most) {
        return quoted(text) + " is too large for the field (" + std::string(p.patternText()) + ")";
    }
    return "";
}

std::string readField(std::string_view text, double& v, const Rule& rule) {
    text = trimBlanks(text);
    if (text.empty()) {
        v = 0;
        return "";
    }
    double x = 0;
    std::string_view t = text.starts_with('+') ? text.substr(1) : text;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), x);
    if (r.ec == std::errc::result_out_of_range) return quoted(text) + " is too large";
    if (r.ec != std::errc{} || r.ptr != t.data() + t.size() || !std::isfinite(x))
        return quoted(text) + " is not a number";
    if (std::string why = fitsPicture(text, x, *rule.picture); !why.empty()) return why;
    v = x;
    return "";
}

std::string readField(std::string_view text, std::int16_t& v, const Rule& rule) {
    text = trimBlanks(text);
    if (text.empty()) {
        v = 0;
        return "";
    }
    long x = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), x);
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size())
        return quoted(text) + " is not a whole number";
    if (std::string why = fitsPicture(text, static_cast<double>(x), *rule.picture); !why.empty())
        return why;
    v = static_cast<std::int16_t>(x);
    return "";
}

// Digits only, as a number; -1 when there are none, something else, or more than `most`.
long digitsOf(std::string_view s, std::size_t most) {
    if (s.empty() || s.size() > most) return -1;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string readField(std::string_view text, std::int32_t& v, const Rule&) {
    text = trimBlanks(text);
    if (text.empty()) {
        v = 0;
        return "";
    }
    long y = -1, m = -1, d = -1;
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        y = digitsOf(text.substr(0, 4), 4), m = digitsOf(text.substr(5, 2), 2);
        d = digitsOf(text.substr(8, 2), 2);
    } else if (const auto a = text.find('/'), b = text.rfind('/');
               a != std::string_view::npos && b != a) {
        m = digitsOf(text.substr(0, a), 2), d = digitsOf(text.substr(a + 1, b - a - 1), 2);
        y = text.size() - b - 1 == 4 ? digitsOf(text.substr(b + 1), 4) : -1;
    }
    if (y < 0 || m < 0 || d < 0) return quoted(text) + " is not a date (yyyy-mm-dd or mm/dd/yyyy)";
    const std::int32_t day =
        y >= 1801 && y <= 2099
            ? dayNumber(static_cast<int>(m), static_cast<int>(d), static_cast<int>(y))
            : -1;
    if (day < 0) return quoted(text) + " is not a date from 1801 to 2099";
    v = day;
    return "";
}

template <int D>
std::string readField(std::string_view text, Decimal<D>& v, const Rule&) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.') {
            return quoted(text) + " is not a telephone number";
        }
    }
    const auto most = static_cast<std::size_t>(pic::kPhone13.digitCount());
    if (digits.size() > most)
        return quoted(text) + " has more than " + std::to_string(most) + " digits";
    v.value = digits.empty() ? 0 : std::stoll(digits);
    return "";
}

// ---- The tables -----------------------------------------------------------------------------

template <class L>
struct Table {
    std::string_view name;
    const L& layout;
    std::span<const Rule> rules;
    typename L::Record& buffer;  // the global record buffer of the file
};

// Calls f(table) with the table of that name; false when there is none.
template <class F>
bool withTable(std::string_view name, F&& f) {
    if (name == "products") return f(Table{name, kProductLayout, kProductRules, QTP}), true;
    if (name == "customers") return f(Table{name, kCustomerLayout, kCustomerRules, CUS}), true;
    if (name == "companies") return f(Table{name, kCompanyLayout, kCompanyRules, CON}), true;
    if (name == "quotes") return f(Table{name, kNameLayout, kNameRules, QTN}), true;
    if (name == "items") return f(Table{name, kItemLayout, kItemRules, QUO}), true;
    return false;
}

int unknownTable(std::string_view table, std::FILE* err) {
    std::fprintf(err, "tallivora: no table %s (%s)\n", shown(table).c_str(),
                 std::string(transferTables()).c_str());
    return 2;
}

// Opens the file of the record, or says why not.  With `missing`, a file that is not there
// is no failure: *missing says so, and nothing is made yet.
template <class R>
bool openFile(std::FILE* err, bool* missing = nullptr) {
    const FileDesc& f = fileDesc(R::id);
    store::open(R::id);
    if (missing != nullptr) *missing = store::errCode() == err::kFileNotFound;
    if (store::errCode() == 0 || (missing != nullptr && *missing)) return true;
    std::fprintf(err, "tallivora: cannot open %s: %s\n", f.dataName, store::errText().c_str());
    return false;
}

// ---- Export -------------------------------------------------------------------------------

template <class L>
int exportRecords(const Table<L>& t, std::FILE* out, bool excel, std::FILE* err,
                  std::FILE* progressTo) {
    using R = typename L::Record;
    if (!openFile<R>(err)) return 1;
    csv::Writer w(out, ',', excel, excel);
    for (const FieldDesc& f : t.layout.fields()) w.field(columnName(f.name));
    w.end();
    std::string value;
    Progress progress(progressTo, std::string(t.name), store::keyCount(R::id));
    std::int64_t done = 0;
    store::setKey(R::id);
    for (;;) {
        store::next(R::id);
        if (store::errCode() != 0) break;
        R& r = t.buffer;
        forEachField(t.layout, r, [&](std::size_t i, auto& member) {
            value.clear();
            writeField(value, member, t.rules[i]);
            w.field(value);
        });
        w.end();
        progress.at(++done);
    }
    progress.finish();  // before any message
    if (store::errCode() != err::kNoRecord) {
        std::fprintf(err, "tallivora: cannot read %s: %s\n", fileDesc(R::id).dataName,
                     store::errText().c_str());
        return 1;
    }
    if (std::fflush(out) != 0 || !w.ok()) {
        std::fprintf(err, "tallivora: cannot write the %s: %s\n", std::string(t.name).c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

// ---- Import -------------------------------------------------------------------------------

constexpr int kMostListed = 20;

// The faults found, in the order of their lines; only the first ones are kept.
class Faults {
  public:
    explicit Faults(std::string path) : path_(std::move(path)) {}
    void add(long line, std::string_view column, std::string_view reason) {
        ++count_;
        std::string s = shown(path_);
        if (line > 0) s += " line " + std::to_string(line);
        if (!column.empty()) s += ", column " + shown(column);
        s += ": ";
        s += reason;
        listed_.push_back({line, std::move(s)});
        // Faults come in line order but the repeated keys come last: keep the first ones of
        // both and sort them at the end.
        if (listed_.size() > 4 * kMostListed) trim();
    }
    long count() const { return count_; }
    // The faults kept, then what became of the import: nothing imported, or (`kept` rows) the
    // rows that stayed written.
    void report(std::FILE* err, std::size_t kept = 0) {
        trim();
        for (const auto& [line, text] : listed_) std::fprintf(err, "tallivora: %s\n", text.c_str());
        if (count_ > kMostListed)
            std::fprintf(err, "tallivora: ... and %ld more\n", count_ - kMostListed);
        const char* errors = count_ == 1 ? "error" : "errors";
        if (kept == 0)
            std::fprintf(err, "tallivora: nothing imported (%ld %s)\n", count_, errors);
        else
            std::fprintf(err, "tallivora: import stopped after %zu rows (%ld %s)\n", kept, count_,
                         errors);
    }

  private:
    void trim() {
        std::stable_sort(listed_.begin(), listed_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (listed_.size() > kMostListed) listed_.resize(kMostListed);
    }
    std::string path_;
    long count_ = 0;
    std::vector<std::pair<long, std::string>> listed_;
};

// A key value as the key file holds it (letter case folded) and the line that gave it.
struct KeySeen {
    std::array<std::uint8_t, 16> key{};
    std::uint32_t line = 0;
};

// The columns of the header: for each CSV column the field it fills.
struct Header {
    std::vector<std::size_t> field;  // by column
    std::vector<std::string> names;  // by column, as the header writes them
};

template <class L>
std::optional<Header> readHeader(const Table<L>& t, csv::Reader& in, Faults& faults) {
    std::vector<std::string> cells;
    if (!in.next(cells)) {
        if (in.error() == csv::Error::None)
            faults.add(1, "", "the file is empty (the first row names the columns)");
        else
            faults.add(in.errorLine(), "", csv::describe(in.error()));
        return std::nullopt;
    }
    const auto fields = t.layout.fields();
    std::vector<std::string> names;
    for (const FieldDesc& f : fields) names.push_back(columnName(f.name));
    Header h;
    std::vector<int> columnOf(fields.size(), -1);
    const long line = in.line();
    for (std::size_t c = 0; c < cells.size(); ++c) {
        std::string name(trimBlanks(cells[c]));
        for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        h.names.push_back(name);
        const auto at = std::find(names.begin(), names.end(), name);
        if (name.empty()) {
            faults.add(line, std::to_string(c + 1), "a column without a name");
        } else if (at == names.end()) {
            std::string known;
            for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
            faults.add(line, name, "no such field in " + std::string(t.name) + " (" + known + ")");
        } else if (const auto i = static_cast<std::size_t>(at - names.begin()); columnOf[i] >= 0) {
            faults.add(line, name,
                       "named twice (columns " + std::to_string(columnOf[i] + 1) + " and " +
                           std::to_string(c + 1) + ")");
        } else {
            columnOf[i] = static_cast<int>(c);
        }
        h.field.push_back(at == names.end() ? fields.size()
                                            : static_cast<std::size_t>(at - names.begin()));
    }
    const FileDesc& fd = fileDesc(L::Record::id);
    for (std::uint8_t k : fd.keyFields)
        if (columnOf[k] < 0) faults.add(line, names[k], "the key column is missing");
    if (faults.count() > 0) return std::nullopt;
    return h;
}

// Items sorted by their key in bounded memory: held in memory up to a bound, each full load
// sorted and written as a run to an unnamed temporary file, and read back with the runs merged
// in key order.  An item is trivially copyable, with a member `key` (ascending by its bytes).
template <class Item>
class SortedRuns {
    static_assert(std::is_trivially_copyable_v<Item>);

  public:
    explicit SortedRuns(std::size_t bytes)
        : perRun_(std::max<std::size_t>(1, bytes / sizeof(Item))) {}
    ~SortedRuns() {
        if (spill_ != nullptr) std::fclose(spill_);
    }
    SortedRuns(const SortedRuns&) = delete;
    SortedRuns& operator=(const SortedRuns&) = delete;
    // False, with errno set, when the temporary file cannot be written.
    bool add(const Item& item) {
        held_.push_back(item);
        return held_.size() < perRun_ || spill();
    }
    // Calls f(item) for every item in key order, until f returns false; false, with errno set,
    // when the temporary file cannot be read or written.
    template <class F>
    bool each(F&& f) {
        if (runs_.empty()) {
            sortHeld();
            for (const Item& i : held_)
                if (!f(i)) break;
            return true;
        }
        if (!spill()) return false;
        held_ = {};
        struct Source {
            std::uint64_t next, end;  // items of the run in the file
            std::vector<Item> buf;
            std::size_t pos = 0;
        };
        const std::size_t per = std::max<std::size_t>(1, perRun_ / runs_.size());
        std::vector<Source> src;
        for (const auto& [first, count] : runs_) src.push_back({first, first + count, {}});
        const auto refill = [&](Source& s) {
            s.buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(per, s.end - s.next)));
            const std::size_t n = s.buf.size() * sizeof(Item);
            s.pos = 0;
            return ::pread(fileno(spill_), s.buf.data(), n,
                           static_cast<off_t>(s.next * sizeof(Item))) == static_cast<ssize_t>(n);
        };
        const auto after = [&](std::size_t a, std::size_t b) {
            return src[b].buf[src[b].pos].key < src[a].buf[src[a].pos].key;
        };
        std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(after)> heads(after);
        for (std::size_t i = 0; i < src.size(); ++i) {
            if (!refill(src[i])) return false;
            heads.push(i);
        }
        while (!heads.empty()) {
            const std::size_t i = heads.top();
            heads.pop();
            Source& s = src[i];
            if (!f(s.buf[s.pos])) break;
            if (++s.next == s.end) {
                s.buf = {};
                continue;
            }
            if (++s.pos == s.buf.size() && !refill(s)) return false;
            heads.push(i);
        }
        return true;
    }

  private:
    void sortHeld() {
        std::sort(held_.begin(), held_.end(),
                  [](const Item& a, const Item& b) { return a.key < b.key; });
    }
    bool spill() {
        if (held_.empty()) return true;
        if (spill_ == nullptr && (spill_ = std::tmpfile()) == nullptr) return false;
        sortHeld();
        if (std::fwrite(held_.data(), sizeof(Item), held_.size(), spill_) != held_.size() ||
            std::fflush(spill_) != 0)
            return false;
        runs_.emplace_back(stored_, held_.size());
        stored_ += held_.size();
        held_.clear();
        return true;
    }

    std::size_t perRun_;
    std::vector<Item> held_;
    std::FILE* spill_ = nullptr;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;  // first item, count
    std::uint64_t stored_ = 0;
};

// The writes of an import, as one step.
//
// The store takes one record per ADD or PUT, each its own journal entry.  When it offers a
// batch (several writes of one file in one journal entry, its pages going to the journal as
// they leave the cache), begin() starts it, commit() makes it durable whole and abort() drops
// it whole; these three are the only places that would change.
class Batch {
  public:
    explicit Batch(FileId f) : file_(f) {}
    void begin() { store::beginBatch(file_); }
    // false, with the error code set, when the batch could not be written: nothing of it is
    // then on file.
    bool commit() { return store::commitBatch(file_); }
    // Drops the writes since begin(); true: they are gone.  The error code stays that of the
    // write or commit that failed.
    bool abort() {
        const int code = store::errCode();
        const bool gone = store::abortBatch(file_);
        setErrorCode(code);
        return gone;
    }
    FileId file() const { return file_; }

  private:
    FileId file_;
};

// Reads the cells of a row into the fields their columns name (but the key fields, when
// `keepKey`: a replaced record keeps its key as on file, whatever its letter case in the row);
// false, with the faults added, when one does not fit.
template <class L>
bool applyCells(const Table<L>& t, const Header& h, const std::vector<std::string>& cells,
                typename L::Record& r, long line, Faults& faults, bool keepKey = false) {
    const auto keys = fileDesc(L::Record::id).keyFields;
    bool good = true;
    forEachField(t.layout, r, [&](std::size_t i, auto& member) {
        if (keepKey && std::find(keys.begin(), keys.end(), i) != keys.end()) return;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (h.field[c] != i) continue;
            const std::string why = readField(cells[c], member, t.rules[i]);
            if (!why.empty()) {
                faults.add(line, h.names[c], why);
                good = false;
            }
        }
    });
    return good;
}

// One pass over the rows: parses, converts and checks each one, looks its key up (the buffer
// then holds the record on file, if there is one) and hands each good row to
// `row(record, cells, exists, line, key)`, the record holding the row's columns over a blank
// one.
template <class L, class F>
void eachRow(const Table<L>& t, csv::Reader& in, const Header& h, bool replace, bool onFile,
             Faults& faults, F&& row) {
    using R = typename L::Record;
    const FileDesc& fd = fileDesc(R::id);
    const auto fields = t.layout.fields();
    std::vector<std::string> cells;
    std::vector<std::uint8_t> image(fd.recordLength);
    std::vector<std::uint8_t> key(fd.keyLength);
    while (in.next(cells)) {
        if (in.blankLine()) continue;
        const long line = in.line();
        if (cells.size() != h.field.size()) {
            faults.add(line, "",
                       std::to_string(cells.size()) + " fields where the header has " +
                           std::to_string(h.field.size()));
            continue;
        }
        R r{};
        if (!applyCells(t, h, cells, r, line, faults)) continue;
        encode(r, image.data());
        bool blankKey = false;
        for (std::uint8_t k : fd.keyFields) {
            const FieldDesc& f = fields[k];
            const std::uint8_t none = f.type == FieldType::String ? ' ' : 0;
            const auto* p = image.data() + f.offset;
            if (std::all_of(p, p + f.width, [&](std::uint8_t b) { return b == none; })) {
                faults.add(line, columnName(f.name), "the key is blank");
                blankKey = true;
            }
        }
        if (blankKey) continue;
        t.buffer = r;
        if (onFile) store::getByKey(R::id);
        const int code = onFile ? store::errCode() : err::kNotFound;
        if (code != 0 && code != err::kNotFound) {
            faults.add(line, "",
                       "cannot read " + std::string(fd.dataName) + ": " + store::errText());
            continue;
        }
        const bool exists = code == 0;
        if (exists && !replace) {
            faults.add(line, "", "the key is already on file (--replace changes that record)");
            continue;
        }
        buildKey(fd, image.data(), key.data());
        row(r, cells, exists, line, key);
    }
    if (in.error() != csv::Error::None) faults.add(in.errorLine(), "", csv::describe(in.error()));
}

template <class L>
int importRecords(const Table<L>& t, const std::string& path, bool replace, std::FILE* err,
                  std::FILE* progressTo) {
    using R = typename L::Record;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(err, "tallivora: cannot open %s: %s\n", shown(path).c_str(),
                     std::strerror(errno));
        return 1;
    }
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(err, "tallivora: %s is not a regular file (an import reads it twice)\n",
                     shown(path).c_str());
        return 1;
    }
    bool missing = false;
    if (!openFile<R>(err, &missing)) return 1;

    // First pass: every row checked, only a hash of each key kept (8 bytes a row, sorted in
    // place).  The keys themselves are read again, in a pass of their own, only for the rows
    // whose hash repeats: a key repeated in the file, or (rarely) two keys of the same hash.
    Faults faults(path);
    if (fileDesc(R::id).keyLength > KeySeen{}.key.size()) {
        std::fprintf(err, "tallivora: the key of %s is too long to import\n",
                     fileDesc(R::id).dataName);
        return 1;
    }
    const auto keyHash = [](const std::vector<std::uint8_t>& key) {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    };
    // One pass over the rows of the file from its start; `row(line, key)` for each good one.
    const auto pass = [&](Faults& found, auto&& row) {
        std::rewind(file);
        csv::Reader in(file);
        in.detectSeparator();
        if (const std::optional<Header> h = readHeader(t, in, found))
            eachRow(t, in, *h, replace, !missing, found,
                    [&](const R&, const std::vector<std::string>&, bool, long line,
                        const std::vector<std::uint8_t>& key) { row(line, key); });
    };
    std::vector<std::size_t> hashes;
    {
        // The rows are not counted yet: the lines read so far, and the rate.
        Progress checking(progressTo, std::string(t.name) + ", lines checked", 0);
        pass(faults, [&](long line, const std::vector<std::uint8_t>& key) {
            hashes.push_back(keyHash(key));
            checking.at(line);
        });
    }
    const std::size_t rows = hashes.size();
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::size_t> repeated;
    for (std::size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i] == hashes[i - 1] && (repeated.empty() || repeated.back() != hashes[i]))
            repeated.push_back(hashes[i]);
    hashes = {};
    if (!repeated.empty()) {
        std::vector<KeySeen> keys;
        Faults again(path);  // the rows' faults are known already
        pass(again, [&](long line, const std::vector<std::uint8_t>& key) {
            if (!std::binary_search(repeated.begin(), repeated.end(), keyHash(key))) return;
            KeySeen k;
            std::copy(key.begin(), key.end(), k.key.begin());
            k.line = static_cast<std::uint32_t>(line);
            keys.push_back(k);
        });
        std::stable_sort(keys.begin(), keys.end(),
                         [](const KeySeen& a, const KeySeen& b) { return a.key < b.key; });
        for (std::size_t i = 1, first = 0; i < keys.size(); ++i) {
            if (keys[i].key != keys[first].key) {
                first = i;
                continue;
            }
            faults.add(keys[i].line, "",
                       "the key repeats line " + std::to_string(keys[first].line));
        }
    }
    if (faults.count() > 0) {
        faults.report(err);
        return 1;
    }

    // The writing pass: the same rows, written.  A fault now means the file changed in between.
    std::rewind(file);
    // Into a file with no records, the rows go in as a bulk load: new files, put in place
    // whole at the end.
    const bool bulk = store::beginLoad(R::id);
    if (!bulk && store::errCode() != 0) {
        std::fprintf(err, "tallivora: cannot create %s: %s\n", fileDesc(R::id).dataName,
                     store::errText().c_str());
        return 1;
    }
    // A file made for the import is there only once it holds the rows: until then a failure,
    // the shutdown routine or an end signal removes its parts again.
    std::vector<cleanup::Tracked> made;
    const auto removeMade = [&] {
        store::closeAll();
        for (const std::string& n : store::fileNames(R::id))
            folder::unlinkIn(store::directory(), n.c_str());
        made.clear();
    };
    if (missing && !bulk) {
        for (const std::string& n : store::fileNames(R::id))
            made.emplace_back(store::directory() + "/" + n);
        store::create(R::id);
        if (store::errCode() != 0) {
            std::fprintf(err, "tallivora: cannot create %s: %s\n", fileDesc(R::id).dataName,
                         store::errText().c_str());
            removeMade();
            return 1;
        }
    }
    Batch batch(R::id);
    if (!bulk) batch.begin();
    std::size_t written = 0;
    Progress progress(progressTo, std::string(t.name), static_cast<std::int64_t>(rows));
    bool failed = false;
    const auto wrote = [&](long line) {
        if (store::errCode() != 0) {
            faults.add(
                line, "",
                "cannot write " + std::string(fileDesc(R::id).dataName) + ": " + store::errText());
            failed = true;
        }
        ++written;
        progress.at(static_cast<std::int64_t>(written));
    };
    // Into a file with records the rows go in in key order, sorted in bounded memory (runs
    // spilled to a temporary file and merged): each key page then changes in one stretch, and
    // the batch takes it to the journal about once, not again each time its held pages move
    // there.
    struct Row {
        std::array<std::uint8_t, 16> key;
        R record;  // as it is to be written (a replaced one merged with the record on file)
        std::uint32_t line;
        bool onFile;
    };
    SortedRuns<Row> sorted(4u << 20);
    const auto spillFailed = [&](long line) {
        faults.add(line, "", std::string("cannot write a temporary file: ") + std::strerror(errno));
        failed = true;
    };
    {
        csv::Reader in(file);
        in.detectSeparator();
        const std::optional<Header> h = readHeader(t, in, faults);
        if (h) {
            eachRow(t, in, *h, replace, !missing && !bulk, faults,
                    [&](const R& r, const std::vector<std::string>& cells, bool exists, long line,
                        const std::vector<std::uint8_t>& key) {
                        if (failed) return;
                        if (bulk) {
                            t.buffer = r;
                            store::loadRecord(R::id);
                            wrote(line);
                            return;
                        }
                        Row row{{}, r, static_cast<std::uint32_t>(line), exists};
                        if (exists) {
                            // The record on file, changed only in the columns the file has.
                            row.record = t.buffer;
                            applyCells(t, *h, cells, row.record, line, faults, true);
                        }
                        std::copy(key.begin(), key.end(), row.key.begin());
                        if (!sorted.add(row)) spillFailed(line);
                    });
            if (!bulk && !failed && faults.count() == 0 && !sorted.each([&](const Row& row) {
                    R& buf = t.buffer;
                    buf = row.record;
                    if (row.onFile) {
                        store::getByKey(R::id);  // (a PUT changes the record read last)
                        buf = row.record;
                        if (store::errCode() == 0) store::put(R::id);
                    } else {
                        store::add(R::id);
                    }
                    wrote(row.line);
                    return !failed;
                }))
                spillFailed(0);
        }
    }
    progress.finish();  // before any message
    if (bulk) {
        if (faults.count() == 0 && written == rows && store::commitLoad(R::id)) return 0;
        if (faults.count() == 0) {
            faults.add(0, "",
                       written != rows ? "the file changed while it was imported"
                                       : "cannot write " + std::string(fileDesc(R::id).dataName) +
                                             ": " + store::errText());
        }
        store::abortLoad(R::id);
        faults.report(err);
        return 1;
    }
    if (faults.count() > 0 || written != rows || !batch.commit()) {
        const bool undone = batch.abort();
        if (faults.count() == 0) {
            faults.add(0, "",
                       written != rows ? "the file changed while it was imported"
                                       : "cannot write " + std::string(fileDesc(R::id).dataName) +
                                             ": " + store::errText());
        }
        faults.report(err, undone ? 0 : written - (failed ? 1 : 0));
        if (undone && missing) removeMade();
        return 1;
    }
    for (cleanup::Tracked& m : made) m.release();
    return 0;
}

}  // namespace

std::string_view transferTables() {
    return "products, customers, companies, quotes, items";
}

int exportTable(std::string_view table, std::FILE* out, bool excel, std::FILE* err,
                std::FILE* progress) {
    int status = 0;
    if (!withTable(table,
                   [&](const auto& t) { status = exportRecords(t, out, excel, err, progress); }))
        return unknownTable(table, err);
    return status;
}

int exportTableTo(std::string_view table, const std::string& path, bool excel, std::FILE* out,
                  std::FILE* err, std::FILE* progress) {
    if (path == "-") return exportTable(table, out, excel, err, progress);
    if (!withTable(table, [](const auto&) {})) return unknownTable(table, err);
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(err, "tallivora: cannot create %s: %s\n", shown(part).c_str(),
                     std::strerror(errno));
        return 1;
    }
    cleanup::Tracked tracked(part);
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(part.c_str());
        std::fprintf(err, "tallivora: cannot write %s: %s\n", shown(part).c_str(),
                     std::strerror(errno));
        return 1;
    }
    int status = exportTable(table, f, excel, err, progress);
    const bool synced = status != 0 || (std::fflush(f) == 0 && ::fsync(fd) == 0);
    if (std::fclose(f) != 0 && status == 0) {
        std::fprintf(err, "tallivora: cannot write %s: %s\n", shown(part).c_str(),
                     std::strerror(errno));
        status = 1;
    }
    if (status == 0 && (!synced || std::rename(part.c_str(), path.c_str()) != 0)) {
        std::fprintf(err, "tallivora: cannot write %s: %s\n", shown(path).c_str(),
                     std::strerror(errno));
        status = 1;
    }
    if (status != 0) ::unlink(part.c_str());
    return status;
}

int importTable(std::string_view table, const std::string& path, bool replace, std::FILE* err,
                std::FILE* progress) {
    // An import of any size runs in a small, flat footprint: into a file with no records it
    // writes new files from sorted runs, into one with records its rows (sorted the same way)
    // go in as a batch, which goes to the journal as the cache fills.
    const std::size_t cache = store::setCacheBytes(16u << 20);
    int status = 0;
    if (!withTable(table,
                   [&](const auto& t) { status = importRecords(t, path, replace, err, progress); }))
        status = unknownTable(table, err);
    store::setCacheBytes(cache);
    return status;
}

}  // namespace tv
