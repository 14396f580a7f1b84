#include "platform/pgstore/pgstore.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "data/types.h"
#include "platform/base/cp437.h"
#include "platform/store/errors.h"
#include "platform/store/helper_thread.h"

namespace tv::pgstore {

namespace {

namespace err = store::err;
using store::BackendFault;

constexpr int kChanged = 50;  // the record was changed or deleted by another program

// The type oids of the columns as the selects give them (binary results).
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat8 = 701, kVarchar = 1043, kBytea = 17;

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

std::string firstLine(const char* s) {
    std::string t = s ? s : "";
    if (auto n = t.find('\n'); n != std::string::npos) t.resize(n);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    return t;
}

std::string lower(std::string_view s) {
    std::string t(s);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// The names a table and its columns take: "QTPROD.DAT" is qtprod, "QTP:NUMBER" number.
std::string tableName(const FileDesc& d) {
    std::string_view n = d.dataName;
    return lower(n.substr(0, n.find('.')));
}

std::string columnName(const FieldDesc& fd) {
    std::string_view n = fd.name;
    return lower(n.substr(n.find(':') + 1));
}

// An identifier of our own layouts, quoted; the names hold only letters, digits and '_'.
std::string quoted(const std::string& id) {
    return "\"" + id + "\"";
}

std::string sqlType(const FieldDesc& fd) {
    switch (fd.type) {
        case FieldType::String:
            return "varchar(" + std::to_string(fd.width) + ")";
        case FieldType::Short:
            return "smallint";
        case FieldType::Long:
            return "integer";
        case FieldType::Real:
            return "double precision";
        case FieldType::Decimal:
            return "numeric(" + std::to_string(fd.digits) + ", 0)";
    }
    return "text";
}

Oid resultType(const FieldDesc& fd) {
    switch (fd.type) {
        case FieldType::String:
            return kVarchar;
        case FieldType::Short:
            return kInt2;
        case FieldType::Long:
            return kInt4;
        case FieldType::Real:
            return kFloat8;
        case FieldType::Decimal:
            return kInt8;
    }
    return 0;
}

// What `tallivora.meta` keeps of a file's layout: every field's name, type, width and digits.
std::string layoutText(const FileDesc& d) {
    std::string t;
    for (const FieldDesc& fd : d.fields)
        t += std::string(fd.name) + " " + std::to_string(static_cast<int>(fd.type)) + " " +
             std::to_string(fd.width) + " " + std::to_string(fd.digits) + ";";
    t += " key";
    for (std::uint8_t k : d.keyFields) t += " " + std::to_string(k);
    return t;
}

// ---- values between record images and rows -------------------------------------------------

std::uint64_t bigEndian(const char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(p[i]);
    return v;
}

// A string field as the column's text: its code page 437 characters in UTF-8, without the
// blanks that pad it.
std::string fieldText(const std::uint8_t* p, int width) {
    std::string out;
    out.reserve(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        std::uint8_t b = p[i];
        if (b >= 0x20 && b < 0x7F)
            out += static_cast<char>(b);
        else
            appendUtf8(out, cp437ToUnicode(b));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The column's text back into the field, padded with blanks; false when it holds a character
// code page 437 has not, or more characters than the field.
bool textField(const char* s, int len, std::uint8_t* out, int width) {
    int n = 0;
    for (int i = 0; i < len;) {
        auto b = static_cast<std::uint8_t>(s[i]);
        char32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= len) return false;
            c = c << 6 | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
        }
        i += 1 + extra;
        int code = (c >= 0x20 && c < 0x7F) ? static_cast<int>(c) : unicodeToCp437(c);
        if (code < 0 || n >= width) return false;
        out[n++] = static_cast<std::uint8_t>(code);
    }
    std::memset(out + n, ' ', static_cast<std::size_t>(width - n));
    return true;
}

template <class T>
T loadLe(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native != std::endian::little) {
        auto* b = reinterpret_cast<std::uint8_t*>(&v);
        std::reverse(b, b + sizeof v);
    }
    return v;
}

template <class T>
void storeLe(std::uint8_t* p, T v) {
    if constexpr (std::endian::native != std::endian::little) {
        auto* b = reinterpret_cast<std::uint8_t*>(&v);
        std::reverse(b, b + sizeof v);
    }
    std::memcpy(p, &v, sizeof v);
}

// A field of a record image as the text of its parameter.
std::string paramText(const FieldDesc& fd, const std::uint8_t* image) {
    const std::uint8_t* p = image + fd.offset;
    char buf[40];
    switch (fd.type) {
        case FieldType::String:
            return fieldText(p, fd.width);
        case FieldType::Short:
            return std::to_string(loadLe<std::int16_t>(p));
        case FieldType::Long:
            return std::to_string(loadLe<std::int32_t>(p));
        case FieldType::Real: {
            double v = loadLe<double>(p);
            if (std::isnan(v)) return "NaN";
            if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
            std::snprintf(buf, sizeof buf, "%.17g", v);
            return buf;
        }
        case FieldType::Decimal:
            return std::to_string(unpackDecimal(p, fd.digits));
    }
    return {};
}

// The parameters of one statement: text, or binary for the key.
struct Params {
    std::vector<std::string> text;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    void add(std::string v, bool binary = false) {
        text.push_back(std::move(v));
        formats.push_back(binary ? 1 : 0);
    }
    void addNull() {
        text.emplace_back();
        formats.push_back(-1);
    }
    int count() const { return static_cast<int>(text.size()); }
    void finish() {
        values.clear();
        lengths.clear();
        for (std::size_t i = 0; i < text.size(); ++i) {
            values.push_back(formats[i] < 0 ? nullptr : text[i].data());
            lengths.push_back(static_cast<int>(text[i].size()));
            if (formats[i] < 0) formats[i] = 0;
        }
    }
};

enum class Order : std::uint8_t { Key, Record };
enum class Kind : std::uint8_t { All, Start, Gap, At };

// Rows read a page at a time, in the sequence's order: contiguous in the table as they were
// read; `atStart` and `atEnd` when nothing lies before the first or after the last.  A read that
// goes on from the page's last row (or back from its first) adds to the page instead of
// replacing it, so that turning back over the row the sequence was on reads nothing again; a
// GET keeps its row as a page of one.
struct Page {
    int n = 0;
    std::vector<std::int32_t> recno;
    std::vector<std::uint64_t> version;
    std::vector<std::uint8_t> keys, images;
    std::size_t keyLen = 0, recLen = 0;
    bool atStart = false, atEnd = false;
};

struct Cursor {
    Order order = Order::Key;
    Kind kind = Kind::All;
    std::string posKey;
    std::int32_t posRecno = 0;
    bool setFresh = false;
    std::int32_t current = 0;
    std::uint64_t currentVersion = 0;
    bool expect = false;
    std::uint64_t expected = 0;
    // The page and where the position is in it: on row `at`, or before it (a gap).
    Page page;
    bool pageValid = false;
    int at = 0;
    bool onRow = false;
    int ahead = 0;  // rows the next page asks for
};

constexpr int kFirstPage = 48, kLargestPage = 2048;
constexpr int kMaxColumns = 64;  // of a row: recno, row_version, key_bytes and the fields

struct FileTable {
    const FileDesc* desc = nullptr;
    std::string name;  // qtprod
    std::string stmt;  // prefix of its prepared statements' names
    Cursor c;
    std::int32_t pending = 0;  // records added less deleted in the open batch
    std::vector<Oid> types;    // of the select's columns
    std::string select;        // SELECT recno, row_version, key_bytes, the fields FROM the table
};

class PgBackend final : public store::Backend {
  public:
    explicit PgBackend(PGconn* conn) : conn_(conn) {}
    ~PgBackend() override { PQfinish(conn_); }

    // Makes or checks the schema and prepares the statements; empty, or why not.
    std::string setUp();

    std::string fileName(FileId f) const override { return std::string(kSchema) + "." + T(f).name; }
    int open(FileId) override { return 0; }
    int create(FileId f) override;
    void setKey(FileId f) override { setOrder(f, Order::Key, Kind::All, {}); }
    void setKeyAt(FileId f, const std::uint8_t* image) override {
        std::string k(T(f).desc->keyLength, '\0');
        buildKey(*T(f).desc, image, reinterpret_cast<std::uint8_t*>(k.data()));
        setOrder(f, Order::Key, Kind::Gap, k);
    }
    void setRecords(FileId f) override { setOrder(f, Order::Record, Kind::All, {}); }
    int next(FileId f, const std::uint8_t*& rec) override;
    int previous(FileId f, const std::uint8_t*& rec) override;
    void skip(FileId f, std::int32_t count) override;
    bool eof(FileId f) override { return peekNext(T(f)) < 0; }
    bool bof(FileId f) override;
    int getByKey(FileId f, const std::uint8_t* keyImage, std::uint8_t* image) override;
    int getByPointer(FileId f, std::int32_t recno, std::uint8_t* image) override;
    int add(FileId f, const std::uint8_t* image) override;
    int put(FileId f, const std::uint8_t* image) override;
    int del(FileId f) override;
    std::int64_t addAll(FileId f, const std::function<bool(std::uint8_t*)>& more) override;
    std::int64_t readAll(
        FileId f, bool keyOrder,
        const std::function<bool(std::int32_t, const std::uint8_t*)>& each) override;
    std::int32_t pointer(FileId f) override { return T(f).c.current; }
    std::uint64_t version(FileId f) override { return T(f).c.current ? T(f).c.currentVersion : 0; }
    void expectVersion(FileId f, std::uint64_t v) override {
        T(f).c.expect = true;
        T(f).c.expected = v;
    }
    void beginBatch(FileId f) override;
    int commitBatch(FileId f) override;
    void abortBatch(FileId f) override;
    std::int32_t keyCount(FileId f) override;
    void beginSnapshot() override {
        if (batchFiles_ != 0 || snapshots_++ != 0) return;
        exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", nullptr, false);
    }
    void endSnapshot() noexcept override {
        if (snapshots_ == 0 || --snapshots_ != 0) return;
        Result r(PQexec(conn_, "COMMIT"));
    }
    void closeAll() override;
    int check(FileId f, std::string& out) override;

  private:
    FileTable& T(FileId f) { return tables_[static_cast<int>(f)]; }
    const FileTable& T(FileId f) const { return tables_[static_cast<int>(f)]; }

    // Statements.
    std::string prepareAll();
    Result exec(const char* sql, const FileTable* t, bool writing);
    // A lost connection is made again only where that can be done without doubt: no
    // transaction open (whatever it held is gone with the session), and the statement in flight
    // a read or not sent at all.
    bool outsideTransaction() const { return batchFiles_ == 0 && snapshots_ == 0; }
    void reviveIfClosed(const FileTable* t, bool writing);
    bool reconnect();
    // Runs a prepared statement; a failure is a fault unless its SQLSTATE is `allowed`
    // (then null comes back).
    Result run(const FileTable& t, const std::string& stmt, Params& p, bool writing,
               const char* allowed = nullptr);
    [[noreturn]] void fault(const FileTable* t, bool writing, const PGresult* r);
    void checkTypes(FileTable& t, const PGresult* r);

    // Rows.
    void readRow(FileTable& t, const PGresult* r, int row, Page& into);
    // One row's values (null for NULL) and their lengths, in the select's column order.
    void readValues(FileTable& t, const char* const* value, const int* length, Page& into);
    Params imageParams(const FileTable& t, const std::uint8_t* image, std::string& key);

    // Sequences.
    void setOrder(FileId f, Order o, Kind k, std::string key);
    int fetch(FileTable& t, bool forward, int limit);
    void keepOnly(Cursor& c, Page pg);
    int peekNext(FileTable& t);
    int peekPrev(FileTable& t);
    void positionOn(Cursor& c, int i);
    void readRowAt(Cursor& c, int i, const std::uint8_t*& rec);
    void moveTo(Cursor& c, std::string key, std::int32_t recno);
    void toStart(Cursor& c);
    const std::uint8_t* keyAt(const FileTable& t, int i) const {
        return t.c.page.keys.data() + static_cast<std::size_t>(i) * t.desc->keyLength;
    }

    PGconn* conn_;
    std::array<FileTable, kFileCount> tables_;
    unsigned batchFiles_ = 0;
    int snapshots_ = 0;  // open pairs of beginSnapshot and endSnapshot
};

// ---- statements ----------------------------------------------------------------------------

[[noreturn]] void PgBackend::fault(const FileTable* t, bool writing, const PGresult* r) {
    BackendFault e;
    e.code = writing ? err::kWriteFault : err::kReadFault;
    if (PQstatus(conn_) == CONNECTION_BAD)
        e.cause =
            "the connection to the database server was lost: " + firstLine(PQerrorMessage(conn_));
    else
        e.cause = "the database server: " +
                  firstLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    if (t) e.where = std::string(kSchema) + "." + t->name;
    throw e;
}

// Between two operations the server sends nothing unless it is ending the session (a notice
// of why, then the end of the stream): what has come is read, so that a connection closed
// meanwhile is known before a statement is sent on it, and made again.
void PgBackend::reviveIfClosed(const FileTable* t, bool writing) {
    for (int i = 0; i < 4 && PQstatus(conn_) == CONNECTION_OK; ++i) {
        pollfd p{PQsocket(conn_), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
        if (!PQconsumeInput(conn_)) break;
    }
    if (PQstatus(conn_) == CONNECTION_BAD && !reconnect()) fault(t, writing, nullptr);
}

// The session again, as it was set up: its encoding and its prepared statements.
bool PgBackend::reconnect() {
    PQreset(conn_);
    return PQstatus(conn_) == CONNECTION_OK && PQsetClientEncoding(conn_, "UTF8") == 0 &&
           prepareAll().empty();
}

Result PgBackend::exec(const char* sql, const FileTable* t, bool writing) {
    // A BEGIN opens nothing until it has run: it may be sent again on a new session.
    const bool again = std::strncmp(sql, "BEGIN", 5) == 0;
    if (again) reviveIfClosed(t, writing);
    Result r(PQexec(conn_, sql));
    ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (again && s != PGRES_COMMAND_OK && PQstatus(conn_) == CONNECTION_BAD && reconnect()) {
        r.reset(PQexec(conn_, sql));
        s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    }
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) fault(t, writing, r.get());
    return r;
}

Result PgBackend::run(const FileTable& t, const std::string& stmt, Params& p, bool writing,
                      const char* allowed) {
    p.finish();
    const bool alone = outsideTransaction();
    if (alone) reviveIfClosed(&t, writing);
    auto send = [&] {
        return Result(PQexecPrepared(conn_, (t.stmt + stmt).c_str(), p.count(), p.values.data(),
                                     p.lengths.data(), p.formats.data(), 1));
    };
    Result r = send();
    ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    // A read lost in flight outside a transaction is read again, once, on a new session; a
    // write lost in flight may have been done or not: that is the fatal path.
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && alone && !writing &&
        PQstatus(conn_) == CONNECTION_BAD && reconnect()) {
        r = send();
        s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    }
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return r;
    if (allowed && r && PQstatus(conn_) == CONNECTION_OK) {
        const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
        if (state && std::strcmp(state, allowed) == 0) return nullptr;
    }
    fault(&t, writing, r.get());
}

std::string PgBackend::prepareAll() {
    for (int i = 0; i < kFileCount; ++i) {
        FileTable& t = tables_[i];
        const FileDesc& d = *t.desc;
        const std::string tbl = std::string(kSchema) + "." + t.name;
        if (d.fields.size() + 3 > kMaxColumns) return "a record has too many fields for a row";
        std::string sel = "recno, row_version, key_bytes";
        t.types = {kInt4, kInt8, kBytea};
        std::string cols, vals;
        std::string sets;
        int n = 0;
        for (const FieldDesc& fd : d.fields) {
            std::string c = quoted(columnName(fd));
            sel += ", " + c + (fd.type == FieldType::Decimal ? "::int8" : "");
            t.types.push_back(resultType(fd));
            cols += ", " + c;
            vals += ", $" + std::to_string(n + 2);
            sets += ", " + c + " = $" + std::to_string(n + 4);
            ++n;
        }
        const std::string from = "SELECT " + sel + " FROM " + tbl;
        t.select = from;
        const std::string cnt = std::string(kSchema) + ".counts";
        const std::string lit = "'" + t.name + "'";
        struct {
            const char* name;
            std::string sql;
        } stmts[] = {
            {"kf", from + " ORDER BY key_bytes LIMIT $1"},
            {"kge", from + " WHERE key_bytes >= $1 ORDER BY key_bytes LIMIT $2"},
            {"kgt", from + " WHERE key_bytes > $1 ORDER BY key_bytes LIMIT $2"},
            {"kl", from + " ORDER BY key_bytes DESC LIMIT $1"},
            {"klt", from + " WHERE key_bytes < $1 ORDER BY key_bytes DESC LIMIT $2"},
            {"rf", from + " ORDER BY recno LIMIT $1"},
            {"rge", from + " WHERE recno >= $1 ORDER BY recno LIMIT $2"},
            {"rgt", from + " WHERE recno > $1 ORDER BY recno LIMIT $2"},
            {"rl", from + " ORDER BY recno DESC LIMIT $1"},
            {"rlt", from + " WHERE recno < $1 ORDER BY recno DESC LIMIT $2"},
            {"gk", from + " WHERE key_bytes = $1"},
            {"gr", from + " WHERE recno = $1"},
            {"add", "WITH ins AS (INSERT INTO " + tbl + " (key_bytes" + cols + ") VALUES ($1" +
                        vals +
                        ") ON CONFLICT (key_bytes) DO NOTHING RETURNING recno), c AS (UPDATE " +
                        cnt + " SET records = records + 1 WHERE file_name = " + lit +
                        " AND EXISTS (SELECT 1 FROM ins)) SELECT recno FROM ins"},
            {"put", "UPDATE " + tbl + " SET key_bytes = $2, row_version = row_version + 1" + sets +
                        " WHERE recno = $1 AND ($3::bigint IS NULL OR row_version = $3)" +
                        " RETURNING row_version"},
            {"del", "WITH d AS (DELETE FROM " + tbl +
                        " WHERE recno = $1 AND ($2::bigint IS NULL OR row_version = $2) RETURNING "
                        "key_bytes), c AS (UPDATE " +
                        cnt + " SET records = records - 1 WHERE file_name = " + lit +
                        " AND EXISTS (SELECT 1 FROM d)) SELECT key_bytes FROM d"},
            {"cnt", "SELECT records FROM " + cnt + " WHERE file_name = " + lit},
            // In a batch the count row changes once, at the commit: a row changed again and
            // again in one transaction grows a chain of versions that each change walks.
            {"addb", "INSERT INTO " + tbl + " (key_bytes" + cols + ") VALUES ($1" + vals +
                         ") ON CONFLICT (key_bytes) DO NOTHING RETURNING recno"},
            {"delb", "DELETE FROM " + tbl +
                         " WHERE recno = $1 AND ($2::bigint IS NULL OR row_version = $2) "
                         "RETURNING key_bytes"},
            {"cntb", "UPDATE " + cnt + " SET records = records + $1 WHERE file_name = " + lit},
        };
        for (auto& s : stmts) {
            Result r(PQprepare(conn_, (t.stmt + s.name).c_str(), s.sql.c_str(), 0, nullptr));
            if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
                return "the database refused a statement on " + tbl + ": " +
                       firstLine(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_));
        }
    }
    return {};
}

// A row's columns must be the types the images are read from: a table altered behind the
// program's back is a fault, not a misread.
void PgBackend::checkTypes(FileTable& t, const PGresult* r) {
    int n = PQnfields(r);
    if (n != static_cast<int>(t.types.size())) goto bad;
    for (int i = 0; i < n; ++i)
        if (PQftype(r, i) != t.types[static_cast<std::size_t>(i)] || PQfformat(r, i) != 1) goto bad;
    return;
bad:
    throw BackendFault{err::kReadFault,
                       "the table's columns are not those of its record (changed by hand?)",
                       std::string(kSchema) + "." + t.name};
}

void PgBackend::readRow(FileTable& t, const PGresult* r, int row, Page& into) {
    const int n = PQnfields(r);
    const char* value[kMaxColumns];
    int length[kMaxColumns];
    if (n != static_cast<int>(t.types.size()) || n > kMaxColumns)
        throw BackendFault{err::kReadFault, "a row has the wrong number of columns",
                           std::string(kSchema) + "." + t.name};
    for (int col = 0; col < n; ++col) {
        value[col] = PQgetisnull(r, row, col) ? nullptr : PQgetvalue(r, row, col);
        length[col] = PQgetlength(r, row, col);
    }
    readValues(t, value, length, into);
}

void PgBackend::readValues(FileTable& t, const char* const* values, const int* lengths,
                           Page& into) {
    const FileDesc& d = *t.desc;
    into.keyLen = d.keyLength;
    into.recLen = d.recordLength;
    const int columns = static_cast<int>(d.fields.size()) + 3;
    auto value = [&](int col) { return values[col]; };
    auto bad = [&](const std::string& what) {
        std::string which = "a record";
        if (values[0] && lengths[0] == 4)
            which = "record " + std::to_string(static_cast<std::int32_t>(bigEndian(values[0], 4)));
        throw BackendFault{err::kReadFault, which + ": " + what,
                           std::string(kSchema) + "." + t.name};
    };
    for (int col = 0; col < columns; ++col)
        if (!values[col]) bad("a column is empty (NULL)");
    if (lengths[0] != 4 || lengths[1] != 8) bad("its row number or version has the wrong length");
    into.recno.push_back(static_cast<std::int32_t>(bigEndian(value(0), 4)));
    into.version.push_back(bigEndian(value(1), 8));
    if (lengths[2] != d.keyLength) bad("its key value has the wrong length");
    into.keys.insert(into.keys.end(), value(2), value(2) + d.keyLength);
    std::size_t base = into.images.size();
    into.images.resize(base + d.recordLength);
    std::uint8_t* img = into.images.data() + base;
    int col = 3;
    for (const FieldDesc& fd : d.fields) {
        const char* v = value(col);
        std::uint8_t* p = img + fd.offset;
        const int width = fd.type == FieldType::Short ? 2 : fd.type == FieldType::Long ? 4 : 8;
        if (fd.type != FieldType::String && lengths[col] != width)
            bad("its " + columnName(fd) + " has the wrong length");
        switch (fd.type) {
            case FieldType::String:
                if (!textField(v, lengths[col], p, fd.width))
                    bad("its " + columnName(fd) + " is longer than " + std::to_string(fd.width) +
                        " characters or holds one the record cannot hold");
                break;
            case FieldType::Short:
                storeLe(p, static_cast<std::int16_t>(bigEndian(v, 2)));
                break;
            case FieldType::Long:
                storeLe(p, static_cast<std::int32_t>(bigEndian(v, 4)));
                break;
            case FieldType::Real:
                storeLe(p, std::bit_cast<double>(bigEndian(v, 8)));
                break;
            case FieldType::Decimal:
                packDecimal(static_cast<std::int64_t>(bigEndian(v, 8)), fd.digits, p);
                break;
        }
        ++col;
    }
    ++into.n;
}

Params PgBackend::imageParams(const FileTable& t, const std::uint8_t* image, std::string& key) {
    key.assign(t.desc->keyLength, '\0');
    buildKey(*t.desc, image, reinterpret_cast<std::uint8_t*>(key.data()));
    Params p;
    for (const FieldDesc& fd : t.desc->fields) p.add(paramText(fd, image));
    return p;
}

// ---- sequences ---------------------------------------------------------------------------

void PgBackend::setOrder(FileId f, Order o, Kind k, std::string key) {
    Cursor& c = T(f).c;
    c.order = o;
    c.kind = k;
    c.posKey = std::move(key);
    c.posRecno = 0;
    c.setFresh = true;
    c.pageValid = false;
}

void PgBackend::positionOn(Cursor& c, int i) {
    c.kind = Kind::At;
    c.posKey.assign(reinterpret_cast<const char*>(c.page.keys.data()) +
                        static_cast<std::size_t>(i) * c.page.keyLen,
                    c.page.keyLen);
    c.posRecno = c.page.recno[static_cast<std::size_t>(i)];
    c.setFresh = false;
    c.at = i;
    c.onRow = true;
}

void PgBackend::moveTo(Cursor& c, std::string key, std::int32_t recno) {
    c.kind = Kind::At;
    c.posKey = std::move(key);
    c.posRecno = recno;
    c.setFresh = false;
    c.pageValid = false;
}

void PgBackend::toStart(Cursor& c) {
    c.kind = Kind::Start;
    c.posKey.clear();
    c.posRecno = 0;
    c.setFresh = false;
    c.pageValid = false;
}

// Reads the page after (forward) or before the position, as far as `limit` rows; the index of
// the first row read (forward) or of the last (backward), -1 when none was.  On the page's last
// row going forward, or on its first going back, the rows join the page (up to a bound) and the
// position stays on its row; otherwise they replace it, with the position in the gap before
// the first row read (forward) or after the last.
int PgBackend::fetch(FileTable& t, bool forward, int limit) {
    Cursor& c = t.c;
    const bool key = c.order == Order::Key;
    Params p;
    const char* stmt;
    bool fromEnd = c.kind == Kind::All || c.kind == Kind::Start;
    if (fromEnd) {
        stmt = forward ? (key ? "kf" : "rf") : (key ? "kl" : "rl");
    } else {
        if (forward)
            stmt = c.kind == Kind::Gap ? (key ? "kge" : "rge") : (key ? "kgt" : "rgt");
        else
            stmt = key ? "klt" : "rlt";
        if (key)
            p.add(c.posKey, true);
        else
            p.add(std::to_string(c.posRecno));
    }
    p.add(std::to_string(limit));
    Result r = run(t, stmt, p, false);
    checkTypes(t, r.get());
    Page pg;
    int n = PQntuples(r.get());
    pg.recno.reserve(static_cast<std::size_t>(n));
    pg.version.reserve(static_cast<std::size_t>(n));
    pg.keys.reserve(static_cast<std::size_t>(n) * t.desc->keyLength);
    pg.images.reserve(static_cast<std::size_t>(n) * t.desc->recordLength);
    for (int i = 0; i < n; ++i) readRow(t, r.get(), forward ? i : n - 1 - i, pg);
    const bool whole = n < limit;
    if (forward) {
        pg.atEnd = whole;
        pg.atStart = fromEnd;
    } else {
        pg.atStart = whole;
        pg.atEnd = fromEnd;
    }
    Page& old = c.page;
    const bool join = c.pageValid && c.onRow && !fromEnd && old.n <= kLargestPage &&
                      (forward ? c.at == old.n - 1 : c.at == 0);
    if (!join) {
        c.page = std::move(pg);
        c.pageValid = true;
        c.at = forward ? 0 : n;
        c.onRow = false;
        return n > 0 ? (forward ? 0 : n - 1) : -1;
    }
    if (n == 0) {  // nothing further that way: the page as it was, now known to end there
        (forward ? old.atEnd : old.atStart) = true;
        return -1;
    }
    auto append = [](Page& to, const Page& from) {
        to.recno.insert(to.recno.end(), from.recno.begin(), from.recno.end());
        to.version.insert(to.version.end(), from.version.begin(), from.version.end());
        to.keys.insert(to.keys.end(), from.keys.begin(), from.keys.end());
        to.images.insert(to.images.end(), from.images.begin(), from.images.end());
        to.n += from.n;
    };
    if (forward) {
        const int first = old.n;
        append(old, pg);
        old.atEnd = pg.atEnd;
        return first;
    }
    append(pg, old);
    pg.atEnd = old.atEnd;
    c.page = std::move(pg);
    c.at += n;
    return n - 1;
}

// The row a GET read, as a page of its own with the position on it; a pass from it reads
// ahead as a new pass does.
void PgBackend::keepOnly(Cursor& c, Page pg) {
    c.page = std::move(pg);
    c.pageValid = true;
    c.ahead = 0;
    positionOn(c, 0);
}

int PgBackend::peekNext(FileTable& t) {
    Cursor& c = t.c;
    int limit = kFirstPage;
    // After SET without a start NEXT reads the first record, whichever end the page came from.
    if (c.kind == Kind::All && c.pageValid && !c.page.atStart) c.pageValid = false;
    if (c.kind == Kind::All && c.pageValid) return c.page.n > 0 ? 0 : -1;
    if (c.pageValid) {
        int i = c.onRow ? c.at + 1 : c.at;
        if (i < c.page.n) return i;
        if (c.page.atEnd) return -1;
        limit = std::min(std::max(c.ahead * 2, kFirstPage), kLargestPage);
    }
    c.ahead = limit;
    return fetch(t, true, limit);
}

int PgBackend::peekPrev(FileTable& t) {
    Cursor& c = t.c;
    if (c.kind == Kind::Start) return -1;
    int limit = kFirstPage;
    // ... and PREVIOUS the last.
    if (c.kind == Kind::All && c.pageValid && !c.page.atEnd) c.pageValid = false;
    if (c.kind == Kind::All && c.pageValid) return c.page.n > 0 ? c.page.n - 1 : -1;
    if (c.pageValid) {
        int i = c.at - 1;
        if (i >= 0) return i;
        if (c.page.atStart) return -1;
        limit = std::min(std::max(c.ahead * 2, kFirstPage), kLargestPage);
    }
    c.ahead = limit;
    return fetch(t, false, limit);
}

void PgBackend::readRowAt(Cursor& c, int i, const std::uint8_t*& rec) {
    positionOn(c, i);
    c.current = c.page.recno[static_cast<std::size_t>(i)];
    c.currentVersion = c.page.version[static_cast<std::size_t>(i)];
    rec = c.page.images.data() + static_cast<std::size_t>(i) * c.page.recLen;
}

int PgBackend::next(FileId f, const std::uint8_t*& rec) {
    FileTable& t = T(f);
    int i = peekNext(t);
    if (i < 0) return err::kNoRecord;
    readRowAt(t.c, i, rec);
    return 0;
}

int PgBackend::previous(FileId f, const std::uint8_t*& rec) {
    FileTable& t = T(f);
    int i = peekPrev(t);
    if (i < 0) return err::kNoRecord;
    readRowAt(t.c, i, rec);
    return 0;
}

void PgBackend::skip(FileId f, std::int32_t count) {
    FileTable& t = T(f);
    Cursor& c = t.c;
    if (count > 0) {
        int i = peekNext(t);
        if (i < 0) return;
        positionOn(c, i);
        std::int64_t remaining = count - 1;
        while (remaining > 0) {
            std::int64_t avail = c.page.n - 1 - c.at;
            if (avail >= remaining) {
                positionOn(c, c.at + static_cast<int>(remaining));
                break;
            }
            positionOn(c, c.page.n - 1);
            remaining -= avail;
            if (c.page.atEnd) break;
            int limit =
                static_cast<int>(std::clamp<std::int64_t>(remaining, kFirstPage, kLargestPage));
            c.ahead = limit;
            const int first = fetch(t, true, limit);
            if (first < 0) break;  // on the last record
            positionOn(c, first);
            --remaining;
        }
    } else if (count < 0) {
        std::int64_t steps = -static_cast<std::int64_t>(count);
        const bool all = c.kind == Kind::All;
        int i = peekPrev(t);
        if (i < 0) {
            if (!all) toStart(c);
            return;
        }
        positionOn(c, i);
        if (!all) --steps;
        while (steps > 0) {
            std::int64_t avail = c.at;
            if (avail >= steps) {
                positionOn(c, c.at - static_cast<int>(steps));
                return;
            }
            positionOn(c, 0);
            steps -= avail;
            if (c.page.atStart) return toStart(c);
            int limit = static_cast<int>(std::clamp<std::int64_t>(steps, kFirstPage, kLargestPage));
            c.ahead = limit;
            const int last = fetch(t, false, limit);
            if (last < 0) return toStart(c);
            positionOn(c, last);
            --steps;
        }
    }
}

bool PgBackend::bof(FileId f) {
    FileTable& t = T(f);
    // Right after a SET, BOF is false on a file that holds a record.
    if (t.c.setFresh) {
        Cursor saved = t.c;
        bool any = peekNext(t) >= 0;
        if (!any) {
            t.c = saved;
            any = peekPrev(t) >= 0;
        }
        t.c = std::move(saved);
        return !any;
    }
    return peekPrev(t) < 0;
}

int PgBackend::getByKey(FileId f, const std::uint8_t* keyImage, std::uint8_t* image) {
    FileTable& t = T(f);
    std::string key(t.desc->keyLength, '\0');
    buildKey(*t.desc, keyImage, reinterpret_cast<std::uint8_t*>(key.data()));
    Params p;
    p.add(key, true);
    Result r = run(t, "gk", p, false);
    if (PQntuples(r.get()) == 0) return err::kNotFound;
    checkTypes(t, r.get());
    Page pg;
    readRow(t, r.get(), 0, pg);
    std::memcpy(image, pg.images.data(), t.desc->recordLength);
    t.c.current = pg.recno[0];
    t.c.currentVersion = pg.version[0];
    keepOnly(t.c, std::move(pg));
    return 0;
}

int PgBackend::getByPointer(FileId f, std::int32_t recno, std::uint8_t* image) {
    FileTable& t = T(f);
    if (recno <= 0) return err::kNotFound;
    Params p;
    p.add(std::to_string(recno));
    Result r = run(t, "gr", p, false);
    if (PQntuples(r.get()) == 0) return err::kNotFound;
    checkTypes(t, r.get());
    Page pg;
    readRow(t, r.get(), 0, pg);
    std::memcpy(image, pg.images.data(), t.desc->recordLength);
    t.c.current = recno;
    t.c.currentVersion = pg.version[0];
    keepOnly(t.c, std::move(pg));
    return 0;
}

// ---- writes --------------------------------------------------------------------------------

int PgBackend::add(FileId f, const std::uint8_t* image) {
    FileTable& t = T(f);
    std::string key;
    Params fields = imageParams(t, image, key);
    Params p;
    p.add(key, true);
    for (std::size_t i = 0; i < fields.text.size(); ++i) p.add(std::move(fields.text[i]));
    const bool batch = batchFiles_ != 0;
    Result r = run(t, batch ? "addb" : "add", p, true);
    t.c.pageValid = false;
    if (PQntuples(r.get()) == 0) return err::kDuplicateKey;
    if (batch) ++t.pending;
    auto recno = static_cast<std::int32_t>(bigEndian(PQgetvalue(r.get(), 0, 0), 4));
    moveTo(t.c, std::move(key), recno);
    t.c.current = recno;
    t.c.currentVersion = 1;
    return 0;
}

int PgBackend::put(FileId f, const std::uint8_t* image) {
    FileTable& t = T(f);
    Cursor& c = t.c;
    const bool expect = c.expect;
    c.expect = false;
    if (c.current == 0) return err::kNoRecord;
    std::string key;
    Params fields = imageParams(t, image, key);
    Params p;
    p.add(std::to_string(c.current));
    p.add(key, true);
    if (expect)
        p.add(std::to_string(c.expected));
    else
        p.addNull();
    for (std::size_t i = 0; i < fields.text.size(); ++i) p.add(std::move(fields.text[i]));
    // In a batch a refused change must not end the transaction: it runs under a savepoint.
    const bool batch = batchFiles_ != 0;
    if (batch) exec("SAVEPOINT tallivora_put", &t, true);
    Result r = run(t, "put", p, true, "23505");
    c.pageValid = false;
    if (!r) {
        if (batch) exec("ROLLBACK TO SAVEPOINT tallivora_put", &t, true);
        return err::kDuplicateKey;
    }
    if (batch) exec("RELEASE SAVEPOINT tallivora_put", &t, true);
    if (PQntuples(r.get()) == 0) return kChanged;  // changed or deleted since it was read
    c.currentVersion = bigEndian(PQgetvalue(r.get(), 0, 0), 8);
    moveTo(c, std::move(key), c.current);
    return 0;
}

int PgBackend::del(FileId f) {
    FileTable& t = T(f);
    Cursor& c = t.c;
    const bool expect = c.expect;
    c.expect = false;
    if (c.current == 0) return err::kNoRecord;
    Params p;
    p.add(std::to_string(c.current));
    if (expect)
        p.add(std::to_string(c.expected));
    else
        p.addNull();
    const bool batch = batchFiles_ != 0;
    Result r = run(t, batch ? "delb" : "del", p, true);
    c.pageValid = false;
    if (PQntuples(r.get()) == 0) return kChanged;
    if (batch) --t.pending;
    std::string key(PQgetvalue(r.get(), 0, 0),
                    static_cast<std::size_t>(PQgetlength(r.get(), 0, 0)));
    c.kind = Kind::Gap;
    c.posKey = std::move(key);
    c.posRecno = c.current;
    c.setFresh = false;
    c.current = 0;
    c.currentVersion = 0;
    return 0;
}

// ---- bulk load -----------------------------------------------------------------------------

void putBe(std::string& out, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// numeric's binary form of a whole number: its count of base-10000 digits, the weight of the
// first, the sign and the scale (16 bits each), then the digits, most significant first.
void putNumeric(std::string& out, std::int64_t v) {
    std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::uint16_t d[5];
    int n = 0;
    for (; m != 0; m /= 10000) d[n++] = static_cast<std::uint16_t>(m % 10000);
    putBe(out, static_cast<std::uint64_t>(8 + 2 * n), 4);
    putBe(out, static_cast<std::uint64_t>(n), 2);
    putBe(out, static_cast<std::uint64_t>(n > 0 ? n - 1 : 0), 2);
    putBe(out, v < 0 ? 0x4000 : 0, 2);
    putBe(out, 0, 2);
    for (int i = n - 1; i >= 0; --i) putBe(out, d[i], 2);
}

// One row of binary COPY: its column count, then each column's length and bytes; the row
// number first when `recno` is given (> 0), then the key bytes and the fields.
void copyRow(const FileDesc& d, const std::uint8_t* img, std::int32_t recno, std::uint8_t* key,
             std::string& out) {
    putBe(out, d.fields.size() + (recno > 0 ? 2 : 1), 2);
    if (recno > 0) {
        putBe(out, 4, 4);
        putBe(out, static_cast<std::uint32_t>(recno), 4);
    }
    buildKey(d, img, key);
    putBe(out, d.keyLength, 4);
    out.append(reinterpret_cast<const char*>(key), d.keyLength);
    for (const FieldDesc& fd : d.fields) {
        const std::uint8_t* p = img + fd.offset;
        switch (fd.type) {
            case FieldType::String: {
                const std::size_t at = out.size();
                out.append(4, '\0');
                std::size_t end = out.size();
                for (int i = 0; i < fd.width; ++i) {
                    const std::uint8_t b = p[i];
                    if (b >= 0x20 && b < 0x7F)
                        out += static_cast<char>(b);
                    else
                        appendUtf8(out, cp437ToUnicode(b));
                    if (b != ' ') end = out.size();
                }
                out.resize(end);  // without the blanks that pad it
                const std::size_t len = end - at - 4;
                for (int i = 0; i < 4; ++i)
                    out[at + i] = static_cast<char>(len >> (8 * (3 - i)) & 0xFF);
                break;
            }
            case FieldType::Short:
                putBe(out, 2, 4);
                putBe(out, static_cast<std::uint16_t>(loadLe<std::int16_t>(p)), 2);
                break;
            case FieldType::Long:
                putBe(out, 4, 4);
                putBe(out, static_cast<std::uint32_t>(loadLe<std::int32_t>(p)), 4);
                break;
            case FieldType::Real:
                putBe(out, 8, 4);
                putBe(out, std::bit_cast<std::uint64_t>(loadLe<double>(p)), 8);
                break;
            case FieldType::Decimal:
                putNumeric(out, unpackDecimal(p, fd.digits));
                break;
        }
    }
}

// The rows of a bulk load made on a thread of their own, in pieces of about a megabyte, while
// the connection sends the pieces made before: reading the folder and the server's work
// overlap.  At most a few pieces wait; the maker stops when told to or when `more` has none.
class RowMaker {
  public:
    using Make = std::function<bool(std::string&)>;  // adds a row; false when there is none
    explicit RowMaker(Make make) : make_(std::move(make)) {
        thread_ = store::detail::startQuietThread([this] { work(); });
    }
    ~RowMaker() {
        {
            std::lock_guard l(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // The next piece, or false when every row has been handed over (or the maker failed:
    // then its exception is thrown here).
    bool next(std::string& piece) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !full_.empty() || done_; });
        if (!full_.empty()) {
            spare_.push_back(std::move(piece));
            piece = std::move(full_.front());
            full_.pop_front();
            cv_.notify_all();
            return true;
        }
        if (error_) std::rethrow_exception(error_);
        return false;
    }

  private:
    static constexpr std::size_t kPiece = 1u << 20, kWaiting = 4;
    void work() {
        try {
            for (bool more = true; more;) {
                std::string piece;
                {
                    std::lock_guard l(m_);
                    if (!spare_.empty()) {
                        piece = std::move(spare_.back());
                        spare_.pop_back();
                    }
                }
                piece.clear();
                piece.reserve(kPiece + 4096);
                while (piece.size() < kPiece && (more = make_(piece))) {
                }
                std::unique_lock l(m_);
                cv_.wait(l, [&] { return full_.size() < kWaiting || stop_; });
                if (stop_) return;
                if (!piece.empty()) full_.push_back(std::move(piece));
                cv_.notify_all();
            }
        } catch (...) {
            std::lock_guard l(m_);
            error_ = std::current_exception();
        }
        std::lock_guard l(m_);
        done_ = true;
        cv_.notify_all();
    }

    Make make_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> full_;
    std::vector<std::string> spare_;
    bool stop_ = false, done_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

std::int64_t PgBackend::addAll(FileId f, const std::function<bool(std::uint8_t*)>& more) {
    FileTable& t = T(f);
    const FileDesc& d = *t.desc;
    if (batchFiles_ == 0) {  // a transaction of its own
        beginBatch(f);
        const std::int64_t n = addAll(f, more);
        if (commitBatch(f) != 0)
            throw BackendFault{err::kWriteFault, "the database server refused the commit",
                               std::string(kSchema) + "." + t.name};
        return n;
    }
    const std::string tbl = std::string(kSchema) + "." + t.name;
    // Into an empty table the rows go faster without its two indexes, built again after the
    // load in the same transaction: a key on file twice then fails the unique index's build,
    // and the whole batch with it.  The lock keeps others from adding a row meanwhile, so the
    // rows can take the numbers 1, 2, ... themselves and the sequence be set after them.
    exec(("LOCK TABLE " + tbl + " IN ACCESS EXCLUSIVE MODE").c_str(), &t, true);
    const bool empty =
        PQntuples(exec(("SELECT 1 FROM " + tbl + " LIMIT 1").c_str(), &t, true).get()) == 0;
    if (empty)
        exec(("ALTER TABLE " + tbl + " DROP CONSTRAINT " + t.name + "_pkey; DROP INDEX " +
              std::string(kSchema) + "." + t.name + "_key")
                 .c_str(),
             &t, true);
    std::string sql = "COPY " + tbl + " (" + (empty ? "recno, " : "") + "key_bytes";
    for (const FieldDesc& fd : d.fields) sql += ", " + quoted(columnName(fd));
    sql += ") FROM STDIN (FORMAT binary)";
    Result r(PQexec(conn_, sql.c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) fault(&t, true, r.get());
    std::int64_t n = 0;
    {
        std::vector<std::uint8_t> img(d.recordLength), key(d.keyLength);
        RowMaker maker([&](std::string& out) {
            if (!more(img.data())) return false;
            ++n;
            copyRow(d, img.data(), empty ? static_cast<std::int32_t>(n) : 0, key.data(), out);
            return true;
        });
        static const char kHeader[19] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n'};
        auto send = [&](const char* p, std::size_t len) {
            if (PQputCopyData(conn_, p, static_cast<int>(len)) != 1) fault(&t, true, nullptr);
        };
        send(kHeader, sizeof kHeader);
        for (std::string piece; maker.next(piece);) send(piece.data(), piece.size());
        send("\377\377", 2);  // the end of the rows
    }
    if (PQputCopyEnd(conn_, nullptr) != 1) fault(&t, true, nullptr);
    Result done(PQgetResult(conn_));
    if (!done || PQresultStatus(done.get()) != PGRES_COMMAND_OK) fault(&t, true, done.get());
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
    if (empty) {
        std::string after = "ALTER TABLE " + tbl + " ADD CONSTRAINT " + t.name +
                            "_pkey PRIMARY KEY (recno); CREATE UNIQUE INDEX " + t.name +
                            "_key ON " + tbl + " (key_bytes)";
        if (n > 0)
            after += "; SELECT setval(pg_get_serial_sequence('" + tbl + "', 'recno'), " +
                     std::to_string(n) + ")";
        exec(after.c_str(), &t, true);
    }
    t.pending += static_cast<std::int32_t>(n);
    t.c.pageValid = false;
    return n;
}

std::int64_t PgBackend::readAll(
    FileId f, bool keyOrder, const std::function<bool(std::int32_t, const std::uint8_t*)>& each) {
    FileTable& t = T(f);
    // In no order, a table without decimals (which its select reads as int8) is copied as a
    // table: a little cheaper for the server than the rows of a query.
    const bool decimals =
        std::any_of(t.desc->fields.begin(), t.desc->fields.end(),
                    [](const FieldDesc& fd) { return fd.type == FieldType::Decimal; });
    std::string sql;
    if (keyOrder || decimals) {
        sql = "COPY (" + t.select + (keyOrder ? " ORDER BY key_bytes" : "") + ")";
    } else {
        sql = "COPY " + std::string(kSchema) + "." + t.name + " (recno, row_version, key_bytes";
        for (const FieldDesc& fd : t.desc->fields) sql += ", " + quoted(columnName(fd));
        sql += ")";
    }
    sql += " TO STDOUT (FORMAT binary)";
    std::vector<std::uint8_t> key(t.desc->keyLength);
    Result r(PQexec(conn_, sql.c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_OUT) fault(&t, false, r.get());
    auto badStream = [&](const char* what) {
        throw BackendFault{err::kReadFault, std::string("the rows read back: ") + what,
                           std::string(kSchema) + "." + t.name};
    };
    // The binary form: a header (a signature of 11 bytes, 32-bit flags, a 32-bit extension
    // length and the extension), then per row a 16-bit column count and per column a 32-bit
    // length (-1 for NULL) and its bytes; a count of -1 ends it.  Rows are parsed as whole rows
    // arrive, whatever the server's messages hold.
    static const char kSignature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n', 0};
    const int columns = static_cast<int>(t.types.size());
    const char* value[kMaxColumns];
    int length[kMaxColumns];
    std::string buf;
    std::size_t at = 0;
    bool header = false, ended = false, wanted = true;
    std::int64_t n = 0;
    Page row;
    auto parse = [&] {
        for (;;) {
            const std::size_t left = buf.size() - at;
            const char* p = buf.data() + at;
            if (!header) {
                if (left < 19) return;
                if (std::memcmp(p, kSignature, sizeof kSignature) != 0)
                    badStream("not binary COPY");
                const std::uint64_t ext = bigEndian(p + 15, 4);
                if (ext > (1u << 20)) badStream("a header extension too long");
                if (left < 19 + ext) return;
                at += 19 + ext;
                header = true;
                continue;
            }
            if (left < 2) return;
            const auto count = static_cast<std::int16_t>(bigEndian(p, 2));
            if (count == -1) {
                at += 2;
                ended = true;
                return;
            }
            if (ended || count != columns) badStream("a row has the wrong number of columns");
            std::size_t q = 2;
            for (int c = 0; c < columns; ++c) {
                if (left - q < 4) return;
                const auto len = static_cast<std::int32_t>(bigEndian(p + q, 4));
                q += 4;
                if (len < 0) {
                    value[c] = nullptr;
                    length[c] = 0;
                    continue;
                }
                if (left - q < static_cast<std::size_t>(len)) return;
                value[c] = p + q;
                length[c] = len;
                q += static_cast<std::size_t>(len);
            }
            at += q;
            if (!wanted) continue;
            row.n = 0;
            row.recno.clear();
            row.version.clear();
            row.keys.clear();
            row.images.clear();
            readValues(t, value, length, row);
            // A key that is not the one the fields give would misplace the record in key order.
            buildKey(*t.desc, row.images.data(), key.data());
            if (std::memcmp(key.data(), row.keys.data(), key.size()) != 0)
                throw BackendFault{err::kReadFault,
                                   "record " + std::to_string(row.recno[0]) +
                                       ": its key value is not the one its fields give",
                                   std::string(kSchema) + "." + t.name};
            ++n;
            wanted = each(row.recno[0], row.images.data());
        }
    };
    for (;;) {
        char* data = nullptr;
        const int got = PQgetCopyData(conn_, &data, 0);
        if (got == -1) break;
        if (got < 0) fault(&t, false, nullptr);
        buf.append(data, static_cast<std::size_t>(got));
        PQfreemem(data);
        parse();
        if (at == buf.size() || at > (1u << 20)) {
            buf.erase(0, at);
            at = 0;
        }
    }
    Result done(PQgetResult(conn_));
    if (!done || PQresultStatus(done.get()) != PGRES_COMMAND_OK) fault(&t, false, done.get());
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
    if (!ended || at != buf.size()) badStream("cut short");
    return n;
}

int PgBackend::create(FileId f) {
    FileTable& t = T(f);
    const std::string tbl = std::string(kSchema) + "." + t.name;
    const bool own = batchFiles_ == 0;
    if (own) exec("BEGIN", &t, true);
    exec(("TRUNCATE " + tbl + " RESTART IDENTITY").c_str(), &t, true);
    exec(("UPDATE " + std::string(kSchema) + ".counts SET records = 0 WHERE file_name = '" +
          t.name + "'")
             .c_str(),
         &t, true);
    if (own) exec("COMMIT", &t, true);
    t.c = Cursor{};
    t.pending = 0;
    return 0;
}

void PgBackend::beginBatch(FileId f) {
    if (snapshots_ != 0)  // a write inside a report's read: it ends the read-only transaction
        throw BackendFault{err::kWriteFault, "a batch was begun inside a read of one moment",
                           fileName(f)};
    if (batchFiles_ == 0) exec("BEGIN", &T(f), true);
    batchFiles_ |= 1u << static_cast<int>(f);
}

int PgBackend::commitBatch(FileId f) {
    const unsigned bit = 1u << static_cast<int>(f);
    if (!(batchFiles_ & bit)) return 0;
    batchFiles_ &= ~bit;
    if (batchFiles_ != 0) return 0;  // the transaction ends with the last batch in it
    for (FileTable& t : tables_) {
        if (t.pending == 0) continue;
        Params p;
        p.add(std::to_string(t.pending));
        t.pending = 0;
        run(t, "cntb", p, true);
    }
    Result r(PQexec(conn_, "COMMIT"));
    const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    // Without the server's answer the outcome is in doubt: that is the fatal path.
    if (PQstatus(conn_) == CONNECTION_BAD) fault(&T(f), true, r.get());
    // A commit the server refused, or a transaction that failed on the way (which its COMMIT
    // rolls back), leaves nothing of the batch.
    if (st != PGRES_COMMAND_OK) {
        Result back(PQexec(conn_, "ROLLBACK"));
        return err::kWriteFault;
    }
    if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0) return err::kWriteFault;
    return 0;
}

void PgBackend::abortBatch(FileId f) {
    if (batchFiles_ == 0) return;
    // One transaction holds every file's batch: all of them are dropped.
    for (int i = 0; i < kFileCount; ++i)
        if (batchFiles_ & (1u << i)) {
            tables_[i].c.current = 0;
            tables_[i].c.pageValid = false;
        }
    batchFiles_ = 0;
    for (FileTable& t : tables_) t.pending = 0;
    // A session that has ended took its transaction with it: nothing is left to roll back.
    Result r(PQexec(conn_, "ROLLBACK"));
    if (PQstatus(conn_) == CONNECTION_BAD) return;
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) fault(&T(f), true, r.get());
}

std::int32_t PgBackend::keyCount(FileId f) {
    FileTable& t = T(f);
    Params p;
    Result r = run(t, "cnt", p, false);
    if (PQntuples(r.get()) != 1 || PQgetlength(r.get(), 0, 0) != 8)
        throw BackendFault{err::kReadFault, "the table's record count is missing",
                           std::string(kSchema) + "." + t.name};
    return static_cast<std::int32_t>(bigEndian(PQgetvalue(r.get(), 0, 0), 8)) + t.pending;
}

void PgBackend::closeAll() {
    for (FileTable& t : tables_) {
        t.c = Cursor{};
        t.pending = 0;
    }
    if (batchFiles_ != 0 || snapshots_ != 0) {
        batchFiles_ = 0;
        snapshots_ = 0;
        Result r(PQexec(conn_, "ROLLBACK"));  // closing drops an open batch
    }
}

int PgBackend::check(FileId f, std::string& out) {
    FileTable& t = T(f);
    const FileDesc& d = *t.desc;
    out += fileName(f) + "\n";
    int faults = 0;
    auto fault = [&](const std::string& m) {
        if (++faults <= 40) out += "  FAULT: " + m + "\n";
    };
    std::int64_t rows = 0;
    setOrder(f, Order::Key, Kind::All, {});
    std::vector<std::uint8_t> key(d.keyLength);
    for (;;) {
        int i;
        try {
            i = peekNext(t);
        } catch (const BackendFault& e) {
            if (PQstatus(conn_) == CONNECTION_BAD) throw;
            fault(e.cause);
            break;
        }
        if (i < 0) break;
        const std::uint8_t* rec;
        readRowAt(t.c, i, rec);
        ++rows;
        buildKey(d, rec, key.data());
        if (std::memcmp(key.data(), keyAt(t, i), d.keyLength) != 0)
            fault("record " + std::to_string(t.c.current) +
                  ": its key value is not the one its fields give");
    }
    std::int32_t counted = keyCount(f);
    if (counted != rows)
        fault("the record count says " + std::to_string(counted) + ", the table holds " +
              std::to_string(rows));
    out += "  " + std::to_string(rows) + " records" + (faults ? "" : ", no faults") + "\n";
    t.c = Cursor{};
    return faults;
}

// ---- the schema --------------------------------------------------------------------------

std::string PgBackend::setUp() {
    for (int i = 0; i < kFileCount; ++i) {
        FileTable& t = tables_[i];
        t.desc = &fileDesc(static_cast<FileId>(i));
        t.name = tableName(*t.desc);
        t.stmt = "tv_" + t.name + "_";
    }
    auto sql = [&](const std::string& s, std::string& why) -> Result {
        Result r(PQexec(conn_, s.c_str()));
        ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            why = "the database server: " +
                  firstLine(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_));
            return nullptr;
        }
        return r;
    };
    std::string why;
    const char* enc = PQparameterStatus(conn_, "server_encoding");
    if (!enc || std::strcmp(enc, "UTF8") != 0)
        return std::string("the database is not in UTF8 (it is in ") + (enc ? enc : "?") +
               "): make it with ENCODING 'UTF8'";
    if (PQsetClientEncoding(conn_, "UTF8") != 0) return "the database server refused UTF8";
    if (!sql("BEGIN", why)) return why;
    // Two programs starting on an empty database at once make the schema once.
    if (!sql("SELECT pg_advisory_xact_lock(7467217)", why)) return why;
    Result r =
        sql("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = 'tallivora' AND c.relkind IN ('r', 'p', 'v', 'm', 'f') ORDER BY 1",
            why);
    if (!r) return why;
    std::vector<std::string> want = {"counts", "meta"};
    for (auto& t : tables_) want.push_back(t.name);
    std::sort(want.begin(), want.end());
    std::vector<std::string> have;
    for (int i = 0; i < PQntuples(r.get()); ++i) have.emplace_back(PQgetvalue(r.get(), i, 0));
    if (have.empty()) {
        std::string ddl =
            "CREATE SCHEMA IF NOT EXISTS tallivora;"
            "CREATE TABLE tallivora.meta (name text PRIMARY KEY, value text NOT NULL);"
            "CREATE TABLE tallivora.counts (file_name text PRIMARY KEY, "
            "records bigint NOT NULL CHECK (records >= 0));"
            "INSERT INTO tallivora.meta VALUES ('schema version', '" +
            std::to_string(kSchemaVersion) + "');";
        for (auto& t : tables_) {
            ddl += "CREATE TABLE tallivora." + t.name +
                   " (recno integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                   "key_bytes bytea NOT NULL, row_version bigint NOT NULL DEFAULT 1";
            for (const FieldDesc& fd : t.desc->fields)
                ddl += ", " + quoted(columnName(fd)) + " " + sqlType(fd) + " NOT NULL";
            ddl +=
                ");CREATE UNIQUE INDEX " + t.name + "_key ON tallivora." + t.name + " (key_bytes);";
            ddl += "INSERT INTO tallivora.counts VALUES ('" + t.name + "', 0);";
            ddl += "INSERT INTO tallivora.meta VALUES ('layout " + t.name + "', '" +
                   layoutText(*t.desc) + "');";
        }
        if (!sql(ddl, why)) return why;
    } else {
        for (const std::string& h : have)
            if (!std::binary_search(want.begin(), want.end(), h))
                return "the database's schema tallivora holds a table of another program (" + h +
                       "): use another database";
        if (have != want)
            return "the database's schema tallivora lacks some of tallivora's tables: use "
                   "another database";
        Result m = sql("SELECT name, value FROM tallivora.meta", why);
        if (!m) return why;
        std::string version;
        std::vector<std::pair<std::string, std::string>> meta;
        for (int i = 0; i < PQntuples(m.get()); ++i) {
            std::string n = PQgetvalue(m.get(), i, 0), v = PQgetvalue(m.get(), i, 1);
            if (n == "schema version") version = v;
            meta.emplace_back(n, v);
        }
        if (version != std::to_string(kSchemaVersion))
            return "the database's schema tallivora is version " +
                   (version.empty() ? std::string("unknown") : version) +
                   ", this program reads version " + std::to_string(kSchemaVersion);
        for (auto& t : tables_) {
            auto it = std::find_if(meta.begin(), meta.end(),
                                   [&](auto& kv) { return kv.first == "layout " + t.name; });
            if (it == meta.end() || it->second != layoutText(*t.desc))
                return "the database's table tallivora." + t.name +
                       " was written under another record layout";
        }
    }
    if (!sql("COMMIT", why)) return why;
    return prepareAll();
}

}  // namespace

UrlCheck checkUrl(const std::string& url, std::string& why) {
    char* msg = nullptr;
    PQconninfoOption* opts = PQconninfoParse(url.c_str(), &msg);
    if (!opts) {
        // libpq's reason may quote a piece of the string, which could be a password: the
        // quoted pieces are left out.
        std::string m = firstLine(msg ? msg : "out of memory"), clean;
        bool inQuote = false;
        for (char ch : m) {
            if (ch == '"') {
                if (!inQuote) clean += "...";
                inQuote = !inQuote;
            } else if (!inQuote) {
                clean += ch;
            }
        }
        if (msg) PQfreemem(msg);
        why = "not a connection string or URI that libpq can read (" + clean + ")";
        return UrlCheck::Unreadable;
    }
    UrlCheck res = UrlCheck::Ok;
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) {
            why =
                "a password in the connection string is refused (put it in ~/.pgpass, a "
                "service file or PGPASSWORD)";
            res = UrlCheck::HasPassword;
        }
    PQconninfoFree(opts);
    return res;
}

std::unique_ptr<store::Backend> connect(const std::string& url, std::string& why) {
    if (checkUrl(url, why) != UrlCheck::Ok) return nullptr;
    PGconn* conn = PQconnectdb(url.c_str());
    if (!conn) {
        why = "out of memory";
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        why = "cannot connect to the database server: " + firstLine(PQerrorMessage(conn));
        PQfinish(conn);
        return nullptr;
    }
    // The server's notices (among them why it ends a session) are not the screen's.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    auto b = std::make_unique<PgBackend>(conn);
    why = b->setUp();
    if (!why.empty()) return nullptr;
    return b;
}

}  // namespace tv::pgstore
