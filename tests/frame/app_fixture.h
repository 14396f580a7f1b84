// A fixture for tests that run whole procedures: the real store in a fresh temporary
// directory (all five files created and empty), the record buffers and GLO blank, and a
// headless display fed from a key script.
//
// With TV_TEST_STORE=database in the environment the five files are the tables of a database
// on a private server instead (one server and one database for the test program, emptied for
// each test); the temporary directory is still the data folder of everything else (the error
// log, logos, spool files).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "data/records.h"
#include "platform/screen/headless.h"

namespace tv::testing {

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `proc` with a fresh display whose keys come from `script`.
    screen::HeadlessBackend& run(void (*proc)(), std::string_view script);
    screen::HeadlessBackend& display() { return *display_; }

    // Where a text first shows on a screen: 1-based row and column, {0, 0} when absent.
    static std::pair<int, int> find(const screen::Shot& shot, std::string_view text);

    // Whether the records are on a database server; a test that reads or damages the data
    // files themselves runs on the folder only.
    static bool onDatabase();

    std::string dir_;
    bool createFiles_ = true;  // false: the test starts in an empty directory

  private:
    std::unique_ptr<screen::HeadlessBackend> display_;
};

// Number of records in a file.
int count(FileId f);

}  // namespace tv::testing
