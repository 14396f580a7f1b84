#include "app/print_command.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "data/records.h"
#include "platform/base/cp437.h"
#include "platform/base/shown.h"
#include "platform/folder/folder.h"
#include "platform/store/files.h"
#include "reports/catalogue.h"
#include "reports/quote_choice.h"

namespace tv::reports {

namespace fs = std::filesystem;

namespace {

// An argument as a message shows it: control characters as '?', so that the message stays
// one line and moves no cursor; a long one cut at 40 bytes.
std::string shownArg(std::string_view s) {
    return tv::shown(s.substr(0, 40)) + (s.size() > 40 ? "..." : "");
}

// Opens the five files; false (with the message) when one cannot be opened.
bool openFiles(std::FILE* err) {
    for (int i = 0; i < kFileCount; ++i) {
        const auto f = static_cast<FileId>(i);
        store::open(f);
        if (store::errCode() != 0) {
            const std::string hint =
                holdsNoDataFiles()
                    ? std::string(" (the folder holds no data files: ") + kDemoHint + ")"
                    : "";
            std::fprintf(err, "tallivora: cannot open %s in %s: %s%s\n", fileDesc(f).dataName,
                         dataFolderShown().c_str(), store::errText().c_str(), hint.c_str());
            return false;
        }
    }
    return true;
}

// The quote `no` into QTN with its customer and company, as PRNTQTE2 and PRCOSEST leave them
// for PRNTQTE and COSTESTM; false when it is not on file.
bool findQuote(const std::string& no) {
    if (no.empty() || no.size() > QTN.QTNO.bytes.size()) return false;
    QTN.QTNO = no;
    GET(QTN.QTNAMNDX);
    if (store::errCode() != 0) return false;
    GLO.QUOTENO = QTN.QTNO;
    loadQuoteParties();
    return true;
}

// Record text as a title shows it: its characters in UTF-8, control characters as '?'.
std::string titleText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127) {
            out += '?';
        } else if (code < 128) {
            out += c;
        } else {
            const char32_t u = cp437ToUnicode(code);  // all of them below U+10000
            if (u < 0x800) {
                out += static_cast<char>(0xC0 | (u >> 6));
            } else {
                out += static_cast<char>(0xE0 | (u >> 12));
                out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            }
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

}  // namespace

printer::JobInfo reportJob(std::string_view report) {
    printer::JobInfo job{std::string(report), {}, {}, "tallivora " TV_VERSION};
    if (const ReportRow* r = reportRunning(report)) {
        job.title = r->title;
        if (r->quote) {
            job.quote = r->quote->trimmed();
            if (!job.quote.empty()) job.title += " " + titleText(job.quote);
        }
    }
    return job;
}

std::string dataFolderShown() {
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(fs::absolute(store::directory(), ec), ec);
    return shown(ec ? store::directory() : dir.string());
}

bool holdsNoDataFiles() {
    for (int i = 0; i < kFileCount; ++i)
        for (const std::string& name : store::fileNames(static_cast<FileId>(i))) {
            struct stat st {};
            if (folder::statIn(store::directory(), name.c_str(), &st) == 0) return false;
        }
    return true;
}

PrintJob preparePrint(std::span<const std::string> args, std::FILE* err) {
    const auto refused = [](int status) { return PrintJob{nullptr, status}; };
    if (args.empty() || args[0].empty()) {
        // The first few names, as --help lists them.
        const std::vector<const ReportRow*> rows = listed();
        std::string some;
        for (std::size_t i = 0; i < rows.size() && i < 3; ++i)
            some += std::string(rows[i]->name) + ", ";
        std::fprintf(err, "tallivora: --print needs a report name (%s...)\n", some.c_str());
        return refused(2);
    }
    const ReportRow* r = reportNamed(args[0]);
    if (!r) {
        std::fprintf(err, "tallivora: no report named %s (see tallivora --help)\n",
                     shownArg(args[0]).c_str());
        return refused(2);
    }
    const std::size_t wanted = r->takesQuote ? 2 : 1;
    if (args.size() < wanted) {
        std::fprintf(err, "tallivora: --print %s needs a quote number\n", r->name);
        return refused(2);
    }
    if (args.size() > wanted) {
        std::fprintf(err, "tallivora: --print %s takes no %s argument (%s)\n", r->name,
                     r->takesQuote ? "second" : "quote", shownArg(args[wanted]).c_str());
        return refused(2);
    }
    if (!openFiles(err)) return refused(1);
    if (r->takesQuote && !findQuote(args[1])) {
        std::fprintf(err, "tallivora: no quote %s\n", shownArg(args[1]).c_str());
        return refused(2);
    }
    GLO.ACTION = 2;
    return {r->print, 0};
}

int printByName(std::span<const std::string> args, std::FILE* err) {
    const PrintJob job = preparePrint(args, err);
    if (!job.print) return job.status;
    job.print();
    return 0;
}

}  // namespace tv::reports
