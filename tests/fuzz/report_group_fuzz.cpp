// libFuzzer target: the report service's group encoding and paging.  Groups of any lines,
// literals, fields and computed slots (values holding any bytes, CR and LF among them) are
// encoded: for each line i a CR when i > 1 and the line is not empty, exactly its characters
// with every piece at its column, an LF; after the last line two CRs; a group of 0 lines one
// CR.  Then a report of such groups is printed: every page takes exactly the paper's lines
// (counted in line feeds), the pages are those a group that does not fit starts, and the CRs
// are those of the groups and of the footers' filling.
//
// Input: [values...][group...] for the encoding, then [page length][header][footer][groups...].
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/records.h"
#include "data/types.h"
#include "fuzz_input.h"
#include "platform/printer/printer.h"
#include "platform/report/report.h"

namespace {

using namespace tv;
using tv::fuzz::Input;

void check(bool ok, const std::string& what) {
    if (!ok) fuzz::fail("report_group_fuzz", what);
}

const pic::Picture kNumbers[] = {pic::kNumber3,     pic::kNumber10, pic::kNumber11,
                                 pic::kQuantity11,  pic::kNumber14, pic::kTaxAmount12,
                                 pic::kPercentage5, pic::kRate5,    pic::kFactor6};

// The variables and slots the fields and computed pieces show, filled from the input.
struct Values {
    Str<24> texts[3];
    double numbers[3] = {};
    std::int32_t days[2] = {};
    std::vector<std::unique_ptr<report::Computed>> slots;

    explicit Values(Input& in) {
        for (Str<24>& t : texts) t = in.text(in.byte() % 25);
        for (double& d : numbers)
            d = in.byte() & 1 ? in.bits() : static_cast<std::int32_t>(in.u32()) / 100.0;
        for (std::int32_t& d : days) d = static_cast<std::int32_t>(in.u32() % 90000);
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t kind = in.byte();
            if (kind % 3 == 0) {
                slots.push_back(std::make_unique<report::Computed>(kind / 3 % 30 + 1));
                *slots.back() = in.text(in.byte() % 40);
            } else if (kind % 3 == 1) {
                slots.push_back(
                    std::make_unique<report::Computed>(kNumbers[kind / 3 % std::size(kNumbers)]));
                *slots.back() = in.bits();
            } else {
                slots.push_back(std::make_unique<report::Computed>(pic::kDate8));
                *slots.back() = static_cast<double>(in.u32() % 90000);
            }
        }
    }
};

// The characters a piece's value gives, as a template slot holds them: cut or blank-padded to
// its width, CR and LF as blanks.
std::string slotText(std::string s, std::size_t width) {
    s.resize(width, ' ');
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

constexpr int kMostLines = 6;

// The group of these lines (a group is made from a list).
report::Group groupOf(const std::vector<report::Line>& l) {
    switch (l.size()) {
        case 0:
            return report::Group();
        case 1:
            return report::Group{l[0]};
        case 2:
            return report::Group{l[0], l[1]};
        case 3:
            return report::Group{l[0], l[1], l[2]};
        case 4:
            return report::Group{l[0], l[1], l[2], l[3]};
        case 5:
            return report::Group{l[0], l[1], l[2], l[3], l[4]};
        default:
            return report::Group{l[0], l[1], l[2], l[3], l[4], l[5]};
    }
}

// A group from the input, with the characters each of its lines must be.
struct Built {
    report::Group group;
    std::vector<std::string> lines;
};

Built build(Input& in, Values& v, int maxLines) {
    const int k = maxLines > 0 ? in.byte() % (maxLines + 1) : 0;
    std::vector<report::Line> lines;
    std::vector<std::string> expected;
    for (int i = 0; i < k; ++i) {
        const int length = in.byte() % 2 ? in.byte() % 100 : 0;
        report::Line l = report::line(length);
        std::string e(static_cast<std::size_t>(length), ' ');
        for (int n = in.byte() % 5; n > 0; --n) {
            const int col = in.byte() % 101;
            const std::uint8_t what = in.byte();
            std::string text;
            try {
                switch (what % 6) {
                    case 0:
                        text = in.text(in.byte() % 12);
                        l.text(col, text);
                        break;
                    case 1: {
                        Str<24>& t = v.texts[what / 6 % 3];
                        const int width = in.byte() % 30;
                        text = slotText(std::string(t.view()), static_cast<std::size_t>(width));
                        l.field(col, width, t);
                        break;
                    }
                    case 2: {
                        double& d = v.numbers[what / 6 % 3];
                        const pic::Picture& p = kNumbers[in.byte() % std::size(kNumbers)];
                        text = pic::formatNumber(p, d);
                        l.field(col, d, p);
                        break;
                    }
                    case 3: {
                        std::int32_t& d = v.days[what / 6 % 2];
                        text = pic::formatDate(d);
                        l.field(col, d, pic::kDate8);
                        break;
                    }
                    case 4: {
                        double& d = v.numbers[what / 6 % 3];
                        text = pic::formatPhone(d);
                        l.field(col, d, pic::kPhone13);
                        break;
                    }
                    default: {
                        const report::Computed& c = *v.slots[what / 6 % v.slots.size()];
                        text = slotText(c.text(), static_cast<std::size_t>(c.width()));
                        l.slot(col, c);
                        break;
                    }
                }
            } catch (const std::invalid_argument&) {
                // a piece outside its line is refused: the line is as it was
                check(col < 1 || text.empty() || col - 1 + static_cast<int>(text.size()) > length,
                      "a piece within its line refused");
                continue;
            }
            check(col >= 1 && col - 1 + static_cast<int>(text.size()) <= length,
                  "a piece outside its line taken");
            e.replace(static_cast<std::size_t>(col - 1), text.size(), slotText(text, text.size()));
        }
        lines.push_back(std::move(l));
        expected.push_back(std::move(e));
    }
    return {groupOf(lines), std::move(expected)};
}

// A report: header and footer, then groups that fit on a page, then CLOSE; the characters
// caught are counted against the page length.
class Catch : public printer::Device {
  public:
    printer::WriteResult write(std::string_view bytes) override {
        all.append(bytes);
        return {};
    }
    std::string all;
};

long count(const std::string& s, char c) {
    return static_cast<long>(std::count(s.begin(), s.end(), c));
}

void encoding(Input& in, Values& v) {
    const Built b = build(in, v, kMostLines);
    std::string out = "x";  // encode appends
    b.group.encode(out);
    std::string expected = "x";
    if (b.lines.empty()) expected += '\r';
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
        if (i > 0 && !b.lines[i].empty()) expected += '\r';
        expected += b.lines[i] + '\n';
    }
    if (!b.lines.empty()) expected += "\r\r";
    check(b.group.lines() == static_cast<int>(b.lines.size()), "the group's line count");
    check(count(out, '\n') == b.group.lines(), "line feeds other than the group's lines");
    check(out == expected, "the group's characters are not its lines'");
}

void paging(Input& in, Values& v) {
    const int pageLength = in.byte() % 70;
    const Built header = build(in, v, 4), footer = build(in, v, 4);
    report::Report r("FUZZ", pageLength, header.group, footer.group);
    Catch dev;
    printer::setDevice(&dev);
    const auto crs = [](const Built& b) {
        long n = b.lines.empty() ? 1 : 2;
        for (std::size_t i = 1; i < b.lines.size(); ++i) n += b.lines[i].empty() ? 0 : 1;
        return n;
    };
    int pages = 1, used = 0;
    long expectedCrs = crs(header);
    report::OPEN(r);
    for (int g = in.byte() % 40; g > 0 && !in.empty(); --g) {
        const Built b = build(in, v, std::min(pageLength, kMostLines));
        const int k = b.group.lines();
        if (k > 0 && used + k > pageLength) {
            ++pages, used = 0;
            expectedCrs += 1 + crs(footer) + crs(header);  // the footer's filling starts with a CR
        }
        used += k;
        expectedCrs += crs(b);
        report::PRINT(r, b.group);
        check(GLO.PAGE == pages, "a page started where the model starts none");
        check(GLO.LINE == header.group.lines() + used + 1, "GLO.LINE is not the next line");
        check(r.linesOnPage() == used, "the lines on the page");
    }
    report::CLOSE(r);
    expectedCrs += 1 + crs(footer);
    printer::setDevice(nullptr);
    check(!r.isOpen(), "the report open after CLOSE");
    check(count(dev.all, '\n') == static_cast<long>(pages) * r.paperLines(),
          "the pages do not take the paper's lines: " + std::to_string(count(dev.all, '\n')) +
              " line feeds for " + std::to_string(pages) + " pages of " +
              std::to_string(r.paperLines()));
    check(count(dev.all, '\r') == expectedCrs, "carriage returns other than the groups'");
}

std::vector<std::string> seeds() {
    using namespace std::string_literals;
    std::string values;
    for (const std::string& t : {"Northgate"s, "line\r\nbreak"s, "\x01\x1b[2J"s}) {
        values += static_cast<char>(t.size());
        values += t;
    }
    for (double d : {12.5, -1234567.891, 1e20}) {
        values += '\x01';
        tv::fuzz::putBits(values, d);
    }
    tv::fuzz::putU32(values, 46000), tv::fuzz::putU32(values, 0);
    values += "\x03\x05Total"s;                          // a text slot
    values += '\x04', tv::fuzz::putBits(values, 99.95);  // a number slot
    values += '\x05', tv::fuzz::putU32(values, 46100);   // a date slot
    // Three lines: one of 80 with a literal, one of 79 with a field of each kind, and an
    // empty one.
    const std::string group = "\x03\x01\x50\x01\x21\x00\x05 * * "s +
                              "\x01\x4f\x05\x01\x01\x0a\x3d\x02\x03\x20\x03\x2c\x04\x05\x3a\x05"s +
                              "\x00"s;
    return {"\x00"s + values + group,
            "\x01"s + values + "\x3a"s + group + group + "\x05"s + group + group + group + group};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tv::fuzz::writeSeedsIfAsked(seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const bool pages = in.byte() & 1;
    Values v(in);
    if (pages)
        paging(in, v);
    else
        encoding(in, v);
    return 0;
}
