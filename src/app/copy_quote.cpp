#include "app/copy_quote.h"

#include <optional>
#include <string_view>
#include <vector>

#include "app/print_command.h"
#include "data/dates.h"
#include "data/records.h"
#include "frame/quote_items.h"
#include "platform/base/cp437.h"
#include "platform/base/errcode.h"
#include "platform/base/shown.h"
#include "platform/store/errors.h"
#include "platform/store/files.h"
#include "reports/quote_choice.h"

namespace tv {

namespace {

namespace err = store::err;

// UTF-8 text as code page 437 bytes; nothing when a byte sequence is not UTF-8 or a character
// has no code page 437 form.
std::optional<std::string> toCp437(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80             ? 0
                      : (b & 0xe0) == 0xc0 ? 1
                      : (b & 0xf0) == 0xe0 ? 2
                      : (b & 0xf8) == 0xf0 ? 3
                                           : -1;
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) return {};
        char32_t ch = n == 0 ? b : b & (0x3f >> n);
        for (int k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xc0) != 0x80) return {};
            ch = (ch << 6) | (c & 0x3f);
        }
        const int code = unicodeToCp437(ch);
        if (code < 0) return {};
        out += static_cast<char>(code);
        i += static_cast<std::size_t>(n) + 1;
    }
    return out;
}

// Opens `f`, or says why not (status 1).
bool opened(FileId f, std::FILE* e) {
    store::open(f);
    if (store::errCode() == 0) return true;
    std::fprintf(e, "tallivora: cannot open %s in %s: %s\n", fileDesc(f).dataName,
                 reports::dataFolderShown().c_str(), store::errText().c_str());
    return false;
}

// The items of quote `no` in item order, read by key range: from the quote's first item key
// while the quote number matches.  False when the file cannot be read.
bool itemsOf(const Str<10>& no, std::vector<QuoteItemRec>& items) {
    setAtQuote(no);
    for (;;) {
        store::next(FileId::QUO);
        if (store::errCode() != 0) return store::errCode() == err::kNoRecord;
        if (pastQuote(no)) return true;
        items.push_back(QUO);
    }
}

// The writes of the copy, all in this one place: the items, then the header, as one batch
// of QUOTES.DAT and QTNAMS.DAT, so that an interruption at any point leaves neither items
// without their header nor a header without its items.  False, with the error code set, on a
// failure (nothing of the copy is then on file).
bool writeCopy(const std::vector<QuoteItemRec>& items, const QuoteNameRec& header) {
    store::beginBatch({FileId::QUO, FileId::QTN});
    auto dropped = [] {
        int code = store::errCode();
        store::abortBatch({FileId::QUO, FileId::QTN});
        setErrorCode(code);
        return false;
    };
    for (const QuoteItemRec& item : items) {
        QUO = item;
        store::add(FileId::QUO);
        if (store::errCode() != 0) return dropped();
    }
    QTN = header;
    store::add(FileId::QTN);
    if (store::errCode() != 0) return dropped();
    return store::commitBatch({FileId::QUO, FileId::QTN});
}

int refuse(std::FILE* e, const std::string& why) {
    std::fprintf(e, "tallivora: %s\n", why.c_str());
    return 2;
}

std::string argShown(std::string_view s) {
    return shown(s.substr(0, 40)) + (s.size() > 40 ? "..." : "");
}

}  // namespace

int copyQuote(const CopyQuote& c, std::FILE* out, std::FILE* e) {
    constexpr std::size_t kNumber = decltype(QuoteNameRec::QTNO)::size;
    for (const std::string* no : {&c.from, &c.to})
        if (no->find_first_not_of(' ') == std::string::npos || no->size() > kNumber)
            return refuse(e, "--copy-quote needs quote numbers of 1 to " + std::to_string(kNumber) +
                                 " characters, not '" + argShown(*no) + "'");
    std::optional<std::string> name;
    if (!c.name.empty()) {
        name = toCp437(c.name);
        constexpr std::size_t kName = decltype(QuoteNameRec::QTNAM)::size;
        if (!name)
            return refuse(
                e, "--name holds a character the data files cannot store: " + argShown(c.name));
        if (name->size() > kName)
            return refuse(e, "--name is longer than " + std::to_string(kName) +
                                 " characters: " + argShown(c.name));
    }
    if (!opened(FileId::QTN, e) || !opened(FileId::QUO, e) ||
        (c.currentPrices && !opened(FileId::QTP, e)))
        return 1;
    const Str<10> from = c.from, to = c.to;
    const auto readFailed = [&](FileId f) {
        std::fprintf(e, "tallivora: cannot read %s: %s\n", fileDesc(f).dataName,
                     store::errText().c_str());
        return 1;
    };
    // Both quotes looked up before anything is written.
    QTN.QTNO = to;
    store::getByKey(FileId::QTN);
    if (store::errCode() == 0) return refuse(e, "quote " + argShown(c.to) + " is already on file");
    if (store::errCode() != err::kNotFound) return readFailed(FileId::QTN);
    std::vector<QuoteItemRec> items;
    if (!itemsOf(to, items)) return readFailed(FileId::QUO);
    if (!items.empty())
        return refuse(e, "items of quote " + argShown(c.to) +
                             " are on file without its header (see tallivora --check)");
    QTN.QTNO = from;
    store::getByKey(FileId::QTN);
    if (store::errCode() == err::kNotFound) return refuse(e, "no quote " + argShown(c.from));
    if (store::errCode() != 0) return readFailed(FileId::QTN);
    QuoteNameRec header = QTN;
    header.QTNO = to;
    header.NAMDAT = today();
    if (name) header.QTNAM = *name;
    if (!itemsOf(from, items)) return readFailed(FileId::QUO);
    for (QuoteItemRec& item : items) {
        item.QTID = to;
        if (!c.currentPrices) continue;
        QTP.NUMBER = item.QTPRODNO;
        store::getByKey(FileId::QTP);
        if (store::errCode() == 0) {
            item.QTCOST = QTP.COST;
            item.QTPRICE = QTP.PRICE;
        } else if (store::errCode() != err::kNotFound) {
            return readFailed(FileId::QTP);
        }
    }
    if (!writeCopy(items, header)) {
        std::fprintf(e, "tallivora: cannot write quote %s: %s\n", argShown(c.to).c_str(),
                     store::errText().c_str());
        return 1;
    }
    std::fprintf(out, "quote %s: %zu item%s copied from %s\n", argShown(c.to).c_str(), items.size(),
                 items.size() == 1 ? "" : "s", argShown(c.from).c_str());
    return 0;
}

}  // namespace tv
