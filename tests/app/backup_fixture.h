// A data folder with a few records in each file, an empty folder to restore into, and
// temporary files kept inside the fixture's own folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "data/records.h"
#include "platform/store/files.h"

namespace tv::testing {

namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged for comparison. A file that cannot be opened gives an
// empty string, just like an empty file.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists direct entries only, subfolders included, and throws when the folder does not exist.
inline std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class BackupFixture : public ::testing::Test {
  protected:
    // The order matters: temp_directory_path consults TMPDIR, so the top folder is made before the
    // variable is redirected into it. mkdtemp writes the final name over the X characters, hence
    // the modifiable string.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tv-backup-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        top_ = tmpl;
        for (const char* d : {"data", "empty", "tmp"}) fs::create_directory(top_ / d);
        oldTmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        setenv("TMPDIR", (top_ / "tmp").c_str(), 1);
        store::setDirectory(data());
        store::setSync(false);
    }
    // Files are closed and the store is pointed elsewhere before their folder is deleted. The
    // error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        store::closeAll();
        store::setDirectory(".");
        if (oldTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(top_, ec);
    }
    std::string data() const { return (top_ / "data").string(); }
    std::string empty() const { return (top_ / "empty").string(); }
    std::string at(const std::string& name) const { return (top_ / name).string(); }

    // `n` products and one quote with an item; the files are left open, their last writes in
    // the journals.
    void fill(int n) {
        // All five files are created, but CUS and CON receive no records here, so lookups of a
        // customer or company find nothing.
        for (FileId f : {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON})
            store::create(f);
        for (int i = 0; i < n; ++i) {
            store::blankRec(FileId::QTP);
            // Counting from 100000 keeps the keys equally long, so key order matches number order.
            // fill(3) adds P100000 to P100002 with costs 0, 1.25 and 2.5 and prices 0, 2.5 and 5.
            QTP.NUMBER = "P" + std::to_string(100000 + i);
            QTP.DESC = "Product " + std::to_string(i);
            QTP.UNIT = "EA";
            QTP.COST = i * 1.25;
            QTP.PRICE = i * 2.5;
            store::add(FileId::QTP);
            // A failed ASSERT leaves only fill, not the calling test.
            ASSERT_EQ(store::errCode(), 0);
        }
        store::blankRec(FileId::QTN);
        QTN.QTNO = "Q1";
        QTN.QTNAM = "First quote";
        store::add(FileId::QTN);
        store::blankRec(FileId::QUO);
        // Must equal the QTNO above to tie the item to the quote. Its product, P100000, exists
        // only when n is at least 1.
        QUO.QTID = "Q1";
        QUO.QTITM = 1;
        QUO.QTPRODNO = "P100000";
        store::add(FileId::QUO);
        ASSERT_EQ(store::errCode(), 0);
    }

    fs::path top_;
    // TMPDIR as it was before SetUp; when empty, TearDown unsets the variable.
    std::string oldTmp_;
};

}  // namespace tv::testing
