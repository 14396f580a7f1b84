// libFuzzer target: the CSV reader on any bytes.  Whatever it reads (up to an error, if there
// is one) is written back by the writer and read again: the second reading gives the same
// records, the same number of them and no error, whatever separator, line ends and byte order
// mark the writer used.  Records start on lines that never go back.
//
// Input: [how][bytes...]: `how` chooses the separator (or its detection), the reader's limit
// and the writer's line ends and mark.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/csv/csv.h"

namespace {

using tv::csv::Reader;
using tv::csv::Writer;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kTarget = "csv_fuzz";

void check(bool ok, const std::string& what) {
    if (!ok) tv::fuzz::fail(kTarget, what);
}

std::vector<std::string> seeds() {
    return {
        std::string("\x00", 1) + "number,desc,unit,cost,price\nP1,\"a, \"\"b\"\"\",EA,1.5,2\n",
        "\x01\xEF\xBB\xBFqtno;namdat\r\nQ1;\"two\r\nlines\"\r\nQ2;2026-01-01",
        "\x02h1\th2\rv1\t\"open",
        "\x07\"x\"y,\"\",,\n\n\"\"\"\"",
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tv::fuzz::writeSeedsIfAsked(seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tv::fuzz::Input in{data, size};
    const std::uint8_t how = in.byte();
    const std::string bytes = in.text(size);
    const std::size_t limit = (how & 0x10) ? 64 : tv::csv::kDefaultLimit;

    Reader first(bytes, limit);
    switch (how & 3) {
        case 0:
            first.setSeparator(',');
            break;
        case 1:
            first.setSeparator(';');
            break;
        case 2:
            first.setSeparator('\t');
            break;
        default:
            first.detectSeparator();
    }
    const char sep = first.separator();
    Rows rows;
    std::vector<std::string> f;
    long line = 0;
    while (first.next(f)) {
        check(!f.empty(), "a record without fields");
        check(first.line() > line, "a record starts on a line before the last one's");
        line = first.line();
        std::size_t n = 0;
        for (const std::string& s : f) n += s.size() + 1;
        check(n <= limit + 1, "a record longer than the limit");
        rows.push_back(f);
    }

    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    {
        Writer w(out, sep, (how & 4) != 0, (how & 8) != 0);
        for (const auto& r : rows) w.write(r);
        check(w.ok(), "the writer failed");
    }
    std::fclose(out);
    const std::string again(buf, len);
    std::free(buf);

    Reader second(again);
    second.setSeparator(sep);
    Rows back;
    while (second.next(f)) back.push_back(f);
    check(second.error() == tv::csv::Error::None,
          std::string("the written records do not read back: ") + describe(second.error()));
    check(back == rows, "the written records read back differently");
    return 0;
}
