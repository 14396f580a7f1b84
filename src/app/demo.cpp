/*
 * Fills an empty data folder, or a database's empty tables, with a fixed demonstration set built
 * from the constant tables below. In a folder, control runs from the marker check through the
 * marker's creation and the creation of the five files to the add functions, and the marker goes
 * last, so its presence tells a later run that what it finds may be deleted. On a database the
 * same add functions run inside the store's batches instead. The add functions work through the
 * store's global record buffers and its last error code, so each ADD has to be checked before the
 * next store call.
 */
#include "app/demo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "data/dates.h"
#include "data/records.h"
#include "platform/store/backend.h"
#include "platform/store/files.h"

namespace tv {

const char* const kDemoMarker = store::kDemoMarkerName;

namespace {

// A line with texts at 1-based columns, for the item heading under the letterhead.
std::string columns(std::initializer_list<std::pair<int, std::string_view>> texts) {
    // Builds the line from left to right, so the columns must rise and start at 1 or more.
    std::string s;
    for (const auto& [col, t] : texts) {
        // Pads with blanks up to the column before the text: after "ITEM" (4 characters), column 6
        // resizes to 5, which adds one blank. A text running past the next column would be cut
        // here, since resize also shortens.
        s.resize(static_cast<std::size_t>(col - 1), ' ');
        s += t;
    }
    return s;
}

// One letterhead record. Quotes name a company by the text in `no`, so a number changed in the
// table must be changed in kQuotes too.
struct Company {
    const char *no, *name, *addr1, *addr2, *city, *top1, *top2, *topstr, *botstr, *bottom;
    // Rates are fractions, not percentages: 0.0725 stands for 7.25 percent.
    double tax, ovhd, prcohd;
};

const Company kCompanies[] = {
    {"1", "Northgate Building Supply", "2200 Foundry Road", "PO Box 418", "Dayton, OH 45402",
     "Lumber - Hardware - Millwork", "Serving contractors and homeowners since 1987",
     "We are pleased to quote the following materials for your project:",
     "Prices are good for 30 days.  Delivery within 25 miles is free.", "Thank you", 0.0725, 0.15,
     0.05},
    {"2", "Harbor Lane Interiors", "14 Harbor Lane", "Suite 300", "Portland, ME 04101",
     "Kitchens - Baths - Flooring", "Design, supply and installation by our own craftsmen",
     "Thank you for inviting us to quote.  Our proposal is as follows:",
     "A deposit of one third confirms the order; the balance is due on completion.",
     "With best regards", 0.055, 0.12, 0.04},
};

struct Customer {
    const char *no, *name, *addr1, *addr2, *city;
    // Ten digits held as one number; 9372285100 is beyond 32 bits, hence the 64-bit type.
    std::int64_t phone;
    const char *contact, *labels;
};

const Customer kCustomers[] = {
    {"C100", "Maple Ridge Homes", "410 Orchard Street", "", "Dayton, OH 45405", 9372285100,
     "Dana Whitfield", "Y"},
    {"C110", "Brookside Dental Group", "77 Brookside Drive", "Building B", "Kettering, OH 45429",
     9372941180, "Dr. Alan Reyes", "Y"},
    {"C120", "Carter & Sons Roofing", "1515 Mill Street", "", "Springfield, OH 45503", 9373250144,
     "Joe Carter", "N"},
    {"C130", "Elm Street Cafe", "9 Elm Street", "", "Yellow Springs, OH 45387", 9377671212,
     "Maria Lopez", "N"},
    {"C140", "Franklin County Library", "96 S. Grant Avenue", "Facilities Office",
     "Columbus, OH 43215", 6146452275, "Ruth Okafor", "Y"},
    {"C150", "Greenway Property Mgmt", "300 Commerce Park", "Suite 12", "Dayton, OH 45414",
     9378907000, "Sam Patel", "N"},
    {"C160", "Hilltop Veterinary Clinic", "2450 Hilltop Road", "", "Xenia, OH 45385", 9373721633,
     "Dr. Grace Kim", "N"},
    {"C170", "Ingram Residence", "58 Lakeview Court", "", "Beavercreek, OH 45434", 9374265519,
     "Paul Ingram", "Y"},
    {"C180", "Juniper Street Lofts", "120 Juniper Street", "Leasing Office", "Dayton, OH 45402",
     9372231400, "Tina Brooks", "N"},
    {"C190", "Keller Auto Body", "3900 Valley Pike", "", "Huber Heights, OH 45424", 9372339080,
     "Frank Keller", "N"},
    {"C200", "Lakeside Community Church", "805 Shore Drive", "", "Portland, ME 04103", 2077734420,
     "Rev. Helen Moss", "Y"},
    {"C210", "Morrow & Finch LLP", "1 Monument Square", "Floor 6", "Portland, ME 04101", 2077745600,
     "Olivia Finch", "N"},
};

struct Product {
    const char *no, *desc, *unit;
    double cost, price;
};

// The position of a row matters: kKitchen and kDeck refer to products by index from 0, so a row
// inserted or moved changes what those quotes sell. New rows belong at the end, and their number
// affects the walk in pickOf.
const Product kProducts[] = {
    {"BR-2X4-08", "Stud, SPF 2x4x8", "EA", 3.12, 4.49},
    {"BR-2X6-12", "Joist, SPF 2x6x12", "EA", 8.40, 11.95},
    {"BR-4X4-10", "Post, treated 4x4x10", "EA", 14.10, 19.75},
    {"CB-BASE-30", "Base cabinet, maple, 30 in.", "EA", 212.00, 329.00},
    {"CB-WALL-30", "Wall cabinet, maple, 30 in.", "EA", 164.00, 255.00},
    {"CT-QTZ-SF", "Quartz countertop, installed", "SQFT", 48.50, 79.00},
    {"DR-INT-30", "Interior door, 6-panel, 30 in.", "EA", 68.00, 109.00},
    {"DR-EXT-36", "Entry door, steel, 36 in.", "EA", 245.00, 389.00},
    {"DW-12-48", "Drywall, 1/2 in. 4x8", "SHT", 9.85, 14.25},
    {"DW-MUD-5G", "Joint compound, 5 gal", "PAIL", 13.20, 19.50},
    {"FL-LVP-SF", "Vinyl plank flooring", "SQFT", 2.15, 3.69},
    {"FL-OAK-SF", "Oak flooring, 3/4 in.", "SQFT", 4.80, 7.45},
    {"FL-UND-RL", "Underlayment, 100 sq ft roll", "ROLL", 21.00, 34.00},
    {"HW-HNG-35", "Door hinge, 3.5 in., satin", "PR", 2.40, 4.25},
    {"HW-LOCK-KE", "Entry lockset, keyed", "EA", 28.50, 46.00},
    {"HW-PULL-96", "Cabinet pull, 96 mm", "EA", 2.10, 3.95},
    {"IN-R13-BAT", "Insulation, R-13 batts", "BAG", 38.00, 54.50},
    {"LB-CARP-HR", "Carpentry labor", "HR", 38.00, 65.00},
    {"LB-INST-HR", "Installation labor", "HR", 34.00, 58.00},
    {"LT-REC-6", "Recessed light, 6 in. LED", "EA", 11.40, 19.95},
    {"MW-BASE-8", "Baseboard, primed, 8 ft", "EA", 6.30, 10.40},
    {"MW-CROWN-8", "Crown molding, 8 ft", "EA", 9.90, 16.25},
    {"NL-FRM-16D", "Framing nails 16d, 50 lb", "BOX", 52.00, 74.00},
    {"PL-FAUC-K", "Kitchen faucet, pull-down", "EA", 118.00, 189.00},
    {"PL-SINK-SS", "Sink, stainless, double bowl", "EA", 142.00, 229.00},
    {"PT-INT-GAL", "Interior paint, eggshell", "GAL", 19.60, 32.99},
    {"PT-PRM-GAL", "Primer, interior", "GAL", 14.20, 23.49},
    {"PY-CDX-12", "Plywood, CDX 1/2 in. 4x8", "SHT", 24.75, 34.90},
    {"SH-ARCH-BD", "Shingles, architectural", "BDL", 31.50, 44.00},
    {"TL-CER-SF", "Ceramic wall tile", "SQFT", 1.95, 3.49},
};

// The items of the short quotes: a product (index in kProducts) and its quantity.
struct Pick {
    int product;
    double quantity;
};
const Pick kKitchen[] = {{3, 8},  {4, 6},  {5, 42},    {15, 14}, {23, 1},
                         {24, 1}, {19, 6}, {18, 22.5}, {25, 3}};
const Pick kDeck[] = {{2, 8}, {1, 14}, {27, 10}, {22, 1}, {7, 1}, {14, 1}, {17, 12}};

// A quote takes its items either from `picks` or, when that is empty, from the rule in pickOf, and
// only then does `items` count. The customer and company are given by their numbers in the tables
// above.
struct Quote {
    const char *no, *name, *customer, *company;
    int month, day;
    std::span<const Pick> picks;  // none: `items` items through the whole product list
    int items = 0;
};

const Quote kQuotes[] = {
    {"Q1001", "Kitchen remodel, Maple Ridge", "C100", "1", 11, 3, kKitchen},
    {"Q1002", "Library annex renovation", "C140", "2", 11, 17, {}, 45},  // two printed pages
    {"Q1003", "Deck and entry door", "C170", "1", 12, 8, kDeck},
};

// Item i of a quote: its product and quantity.
Pick pickOf(const Quote& q, int i) {
    // For a quote with picks, i must be below their number, as the span does not check it;
    // addQuotes takes its item count from the same span.
    const auto n = static_cast<std::size_t>(i);
    if (!q.picks.empty()) return q.picks[n];
    // Steps 7 rows at a time and wraps: items 0, 1, 2 take rows 0, 7, 14, and item 5 takes row 35
    // % 30 = 5. The first 30 items meet each product once, and items 30 to 44 of the long quote
    // repeat the first 15. If the list grew to a multiple of 7 the walk would shrink: with 35 rows
    // it would meet only 5 products.
    const int product = static_cast<int>((n * 7) % std::size(kProducts));  // 7 and 30: coprime
    const std::string_view unit = kProducts[product].unit;
    // Quantities vary with i but are the same on every run: areas go from 120 to 180 in steps of
    // 15, hours from 6.5 to 18.5 in steps of 4, and other units from 1 to 12. Item 5, the
    // countertop sold by the square foot, gets 120 + 15 * 0 = 120.
    if (unit == "SQFT") return {product, 120.0 + 15 * (i % 5)};
    if (unit == "HR") return {product, 6.5 + i % 4 * 4};
    return {product, 1.0 + (i * 5) % 12};
}

// Any part of the five files, or one a create or rebuild left under its ".NEW" name.
bool anyDataFile(const std::string& dir, std::string& found) {
    for (int i = 0; i < kFileCount; ++i) {
        for (const std::string& part : store::fileNames(static_cast<FileId>(i))) {
            for (const std::string& name : {part, part + ".NEW"}) {
                std::error_code ec;
                // The entry itself is looked at, not what a link points to, so a link leading
                // nowhere still counts as a name already taken.
                const auto st =
                    std::filesystem::symlink_status(std::filesystem::path(dir) / name, ec);
                if (std::filesystem::exists(st)) {
                    found = name;
                    return true;
                }
            }
        }
    }
    return false;
}

// Whether the last ADD to `f` went in; says why not on `err`.
bool added(FileId f, std::FILE* err) {
    // ERRCODE holds the outcome of the latest store call, so this has to come straight after the
    // ADD it judges.
    if (ERRCODE() == 0) return true;
    std::fprintf(err, "tallivora: cannot add a record to %s: %s\n", fileDesc(f).dataName,
                 ERRTEXT().c_str());
    return false;
}

// Removes every part of the first `count` files, leftovers under ".NEW" too: none of them was
// there before this run, so all of them are its own.
void removeCreated(const std::string& dir, int count) {
    // The store lets go of its open files before their names are removed.
    store::closeAll();
    for (int i = 0; i < count; ++i)
        for (const std::string& part : store::fileNames(static_cast<FileId>(i)))
            for (const std::string& name : {part, part + ".NEW"}) {
                // Errors are dropped: a part that was never made is no failure, and the caller has
                // already reported the real cause.
                std::error_code ec;
                std::filesystem::remove(std::filesystem::path(dir) / name, ec);
            }
}

bool addCompanies(std::FILE* err) {
    // The heading ends at column 76 (AMOUNT starts at 71 and has 6 letters), which is why the rule
    // stored in MIDSTR is 76 dashes long. A change to the last column should change both.
    const std::string heading = columns({{1, "ITEM"},
                                         {6, "DESCRIPTION"},
                                         {39, "QUANTITY"},
                                         {49, "UNIT"},
                                         {59, "PRICE"},
                                         {71, "AMOUNT"}});
    for (const Company& c : kCompanies) {
        // All companies pass through the one CON buffer, so it is blanked before each is filled;
        // the other add functions do the same with theirs.
        blankBuffer(FileId::CON);
        CON.NUMBER = c.no, CON.NAME = c.name, CON.ADDR1 = c.addr1, CON.ADDR2 = c.addr2;
        CON.CITY = c.city, CON.TOP1 = c.top1, CON.TOP2 = c.top2, CON.TOPSTR = c.topstr;
        CON.ITMDSC = heading, CON.MIDSTR = std::string(76, '-'), CON.TAXLIN = "Sales tax";
        CON.TAXPCNT = c.tax, CON.BOTSTR = c.botstr, CON.BOTTOM = c.bottom, CON.OVHD = c.ovhd;
        CON.PRCOHD = c.prcohd;
        ADD(CON);
        if (!added(FileId::CON, err)) return false;
    }
    return true;
}

bool addCustomers(std::FILE* err) {
    for (const Customer& c : kCustomers) {
        blankBuffer(FileId::CUS);
        CUS.CUSNO = c.no, CUS.CUSNAM = c.name, CUS.CUSADR1 = c.addr1, CUS.CUSADR2 = c.addr2;
        CUS.CUSCITY = c.city, CUS.CUSPHON.value = c.phone, CUS.CUSCONTACT = c.contact;
        CUS.LABELS = c.labels;
        ADD(CUS);
        if (!added(FileId::CUS, err)) return false;
    }
    return true;
}

bool addProducts(std::FILE* err) {
    for (const Product& p : kProducts) {
        blankBuffer(FileId::QTP);
        QTP.NUMBER = p.no, QTP.DESC = p.desc, QTP.UNIT = p.unit, QTP.COST = p.cost;
        QTP.PRICE = p.price;
        ADD(QTP);
        if (!added(FileId::QTP, err)) return false;
    }
    return true;
}

bool addQuotes(std::FILE* err) {
    for (const Quote& q : kQuotes) {
        blankBuffer(FileId::QTN);
        QTN.QTNO = q.no, QTN.QTNAM = q.name, QTN.CUSNO = q.customer, QTN.COMPNO = q.company;
        // The tables give only month and day; the year is fixed here for all the quotes.
        QTN.NAMDAT = dayNumber(q.month, q.day, 2026);
        ADD(QTN);
        if (!added(FileId::QTN, err)) return false;
        // Q1001 gets 9 items from its picks, Q1003 gets 7, and Q1002 has no picks and so gets its
        // stated 45.
        const int items = q.picks.empty() ? q.items : static_cast<int>(q.picks.size());
        for (int i = 0; i < items; ++i) {
            const Pick pick = pickOf(q, i);
            const Product& p = kProducts[pick.product];
            blankBuffer(FileId::QUO);
            // QTID ties the item to the quote record added just before, and items are numbered
            // from 1 although i counts from 0.
            QUO.QTID = q.no, QUO.QTITM = static_cast<std::int16_t>(i + 1);
            // Description, unit, cost and price are copied from the product row into the item, so
            // the item record carries its own values beside the product number.
            QUO.QTPRODNO = p.no, QUO.QTPROD = p.desc, QUO.QTQTY = pick.quantity;
            QUO.QTUNIT = p.unit, QUO.QTCOST = p.cost, QUO.QTPRICE = p.price;
            ADD(QUO);
            if (!added(FileId::QUO, err)) return false;
        }
    }
    return true;
}

// The data directory, open for the calls made relative to it; closed at the end of the run.
class Folder {
  public:
    // O_DIRECTORY makes the open fail on anything but a directory. A failure leaves fd_ at -1 and
    // errno set, so the caller must look at fd() before using the folder.
    explicit Folder(const std::string& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns the descriptor; a copy would close it a second time.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd() const { return fd_; }
    // The directory's entries made or removed so far reach the disk.
    void sync() const { ::fsync(fd_); }

  private:
    int fd_;
};

// NotAFile covers whatever holds the marker's name without being a regular file, a directory or a
// symbolic link for instance. It is kept apart from Here because only a real marker permits
// deleting data files.
enum class Marker { None, Here, NotAFile };

Marker markerIn(const Folder& folder) {
    struct stat st {};
    // Without following links, so that a link to a regular file is not taken for the marker.
    if (::fstatat(folder.fd(), kDemoMarker, &st, AT_SYMLINK_NOFOLLOW) != 0) return Marker::None;
    return S_ISREG(st.st_mode) ? Marker::Here : Marker::NotAFile;
}

// The marker made anew (never through a link, never over a file already there), on the disk
// before the first data file is.
bool makeMarker(const Folder& folder, std::FILE* err) {
    const int fd = ::openat(folder.fd(), kDemoMarker,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(err, "tallivora: cannot create %s: %s\n", kDemoMarker, std::strerror(errno));
        return false;
    }
    static const char kText[] = "tallivora --demo is writing the demonstration set here\n";
    // The length leaves out the terminating zero byte, and a short write counts as a failure. The
    // result is kept until both the file and its directory entry have been synced and the
    // descriptor closed.
    const bool ok = ::write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1);
    ::fsync(fd);
    ::close(fd);
    // Syncing the file alone does not make its name durable; the directory must be synced as well
    // before data files may appear.
    folder.sync();
    if (!ok) std::fprintf(err, "tallivora: cannot write %s\n", kDemoMarker);
    return ok;
}

void removeMarker(const Folder& folder) {
    ::unlinkat(folder.fd(), kDemoMarker, 0);
    folder.sync();
}

// The parts an unfinished run left, all of them its own: the marker says so.  False (with the
// cause on `err`) when one cannot be removed.
bool removeUnfinished(const Folder& folder, std::FILE* err) {
    // Goes through every name the set can use, as there is no record of how far the earlier run
    // came; a name that is absent (ENOENT) is simply passed over. The marker stays in place, so if
    // this is interrupted or fails, the next run can take it up again.
    for (int i = 0; i < kFileCount; ++i)
        for (const std::string& part : store::fileNames(static_cast<FileId>(i)))
            for (const std::string& name : {part, part + ".NEW"})
                if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
                    std::fprintf(err, "tallivora: cannot remove %s: %s\n", name.c_str(),
                                 std::strerror(errno));
                    return false;
                }
    // The removals reach the disk before the set is written afresh.
    folder.sync();
    return true;
}

// The five files created and filled; false (every file made removed, the cause on `err`)
// when one cannot be.
bool writeSet(const std::string& dir, std::FILE* err) {
    // All five files are created before the first record is added, so a file that cannot be
    // created is found before any filling starts.
    for (int i = 0; i < kFileCount; ++i) {
        const auto f = static_cast<FileId>(i);
        store::create(f);
        if (ERRCODE() != 0) {
            std::fprintf(err, "tallivora: cannot create %s: %s\n", fileDesc(f).dataName,
                         ERRTEXT().c_str());
            // i + 1 rather than i, so that anything the failed create left behind is removed too:
            // a failure at i = 2 clears files 0, 1 and 2.
            removeCreated(dir, i + 1);
            return false;
        }
    }
    if (!addCompanies(err) || !addCustomers(err) || !addProducts(err) || !addQuotes(err)) {
        removeCreated(dir, kFileCount);
        return false;
    }
    // The files are closed before returning, because the caller removes the marker next and that
    // declares the set whole.
    store::closeAll();
    return true;
}

// On a database: only into empty tables, and the whole set as one transaction, so that no
// marker is needed: a killed run leaves nothing.
int writeDemoToDatabase(std::FILE* out, std::FILE* err) {
    for (int i = 0; i < kFileCount; ++i) {
        const auto f = static_cast<FileId>(i);
        // All the tables are looked at before any batch is begun, so a refusal leaves the database
        // unchanged.
        if (store::keyCount(f) != 0) {
            std::fprintf(err,
                         "tallivora: the database's %s holds records: --demo only writes into "
                         "empty tables\n",
                         store::backend()->fileName(f).c_str());
            return 2;
        }
    }
    // Every batch is open before the first create, so that the creates and all the adds fall
    // inside them.
    for (int i = 0; i < kFileCount; ++i) store::beginBatch(static_cast<FileId>(i));
    bool ok = true;
    for (int i = 0; i < kFileCount && ok; ++i) {
        store::create(static_cast<FileId>(i));
        ok = ERRCODE() == 0;
    }
    // The chain stops at the first failure, after which no further records are tried and the loop
    // below aborts.
    ok = ok && addCompanies(err) && addCustomers(err) && addProducts(err) && addQuotes(err);
    // Each batch begun is ended here, by a commit or an abort. A commit that fails turns `ok`
    // false, so the batches after it are aborted and the run reports failure.
    for (int i = 0; i < kFileCount; ++i) {
        const auto f = static_cast<FileId>(i);
        if (ok)
            ok = store::commitBatch(f);
        else
            store::abortBatch(f);
    }
    if (!ok) {
        std::fprintf(err, "tallivora: the demonstration set could not be written: %s\n",
                     ERRTEXT().c_str());
        return 1;
    }
    // The counts and quote numbers are fixed text, here and in writeDemoData; a row added to the
    // tables needs both messages changed.
    std::fprintf(out,
                 "demo data written: 2 companies, 12 customers, 30 products, 3 quotes "
                 "(Q1001, Q1002, Q1003)\n");
    return 0;
}

}  // namespace

int writeDemoData(std::FILE* out, std::FILE* err) {
    // Decided first, since a database run uses neither the folder nor the marker.
    if (store::backend()) return writeDemoToDatabase(out, err);
    const std::string& dir = store::directory();
    const Folder folder(dir);
    if (folder.fd() < 0) {
        std::fprintf(err, "tallivora: cannot open the data directory: %s\n", std::strerror(errno));
        return 1;
    }
    const Marker marker = markerIn(folder);
    // Nothing has been changed yet at this point, and the entry is left for the user to deal with.
    if (marker == Marker::NotAFile) {
        std::fprintf(err, "tallivora: %s is not a regular file: remove it first\n", kDemoMarker);
        return 1;
    }
    // anyDataFile is not asked on this path: with the marker present, data files are expected and
    // belong to the unfinished run.
    if (marker == Marker::Here) {
        // A run that ended part-way: what it wrote is removed, and the set written from the
        // start under the same marker.
        if (!removeUnfinished(folder, err)) return 1;
        std::fprintf(out, "an unfinished demonstration set (%s) is here: writing it again\n",
                     kDemoMarker);
    } else {
        std::string found;
        // Must come before makeMarker. A marker beside data files that were already there would
        // let a later run delete them as its own.
        if (anyDataFile(dir, found)) {
            std::fprintf(err,
                         "tallivora: %s is already here: --demo only writes into a directory "
                         "without data files\n",
                         found.c_str());
            return 2;
        }
        if (!makeMarker(folder, err)) {
            removeMarker(folder);
            return 1;
        }
    }
    if (!writeSet(dir, err)) {
        // writeSet has already taken its files away, so the marker has nothing left to guard; the
        // folder can be tried again from the start.
        removeMarker(folder);
        return 1;
    }
    // Last: the set is whole, and on the disk (each write was synced as the store does).
    removeMarker(folder);
    std::fprintf(out,
                 "demo data written: 2 companies, 12 customers, 30 products, 3 quotes "
                 "(Q1001, Q1002, Q1003)\n");
    return 0;
}

int checkDemoMarker(std::FILE* out) {
    std::error_code ec;
    // Anything under the marker's name counts, a link or a directory included, as links are not
    // followed. The 1 returned below is added by checkAll to its count of faults.
    const auto st = std::filesystem::symlink_status(
        std::filesystem::path(store::directory()) / kDemoMarker, ec);
    if (!std::filesystem::exists(st)) return 0;
    std::fprintf(out,
                 "%s\n  FAULT: the demonstration set is unfinished (tallivora --demo writes it "
                 "again)\n",
                 kDemoMarker);
    return 1;
}

}  // namespace tv
