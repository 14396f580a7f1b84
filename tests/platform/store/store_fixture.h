// A fresh data directory per test, with the five files created empty.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/records.h"
#include "platform/store/files.h"

namespace tv::testing {

// Points the store at a new temporary directory for each test and deletes it afterwards; a test
// calls CREATE(QTP) before its first addProduct.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array.
        char tmpl[] = "/tmp/tvstoreXXXXXX";
        dir_ = mkdtemp(tmpl);
        store::setDirectory(dir_);
        store::setSync(false);
    }
    void TearDown() override {
        // Closes the files while their directory still exists.
        store::closeAll();
        store::setDirectory(".");
        std::filesystem::remove_all(dir_);
    }
    std::string file(const char* name) const { return dir_ + "/" + name; }
    void addProduct(const char* number, double price = 0) {
        BLANKREC(QTP);
        QTP.NUMBER = number;
        QTP.PRICE = price;
        ADD(QTP);
        // A failed ASSERT returns from this helper only; the calling test runs on.
        ASSERT_EQ(ERRCODE(), 0) << number << " " << ERRTEXT();
    }
    std::string dir_;
};

}  // namespace tv::testing
