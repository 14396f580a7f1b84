/*
 * Sets up and clears the process-wide state that a procedure under test needs. SetUp selects the
 * backend before it creates files through the store, then blanks the buffers and installs a
 * display; run swaps in a new display for each script. TearDown closes the files before it drops
 * the backend and deletes the directory.
 */
#include "app_fixture.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "../platform/pgstore/pg_server.h"
#include "platform/fatal.h"
#include "platform/pgstore/pgstore.h"
#include "platform/screen/screen.h"
#include "platform/store/files.h"

namespace tv::testing {

bool AppTest::onDatabase() {
    return recordsOnDatabase();
}

void AppTest::SetUp() {
    if (onDatabase()) {
        TV_NEED_PG_SERVER(server);
        std::string why;
        auto backend = pgstore::connect(server->programDatabase(), why);
        ASSERT_TRUE(backend) << why;
        store::useBackend(std::move(backend));
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "tv-app-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl must be writable and holds the real path
    // only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // A fatal file failure fails the test instead of ending the test program.
    setFatalReporter([](const FatalReport& r) {
        throw std::runtime_error(r.operation + " " + r.fileName + ": " + r.codeText);
    });
    store::setDirectory(dir_);
    store::setSync(false);
    for (FileId f : {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON}) {
        if (createFiles_) store::create(f);
        blankBuffer(f);
    }
    GLO = Globals{};
    display_ = std::make_unique<screen::HeadlessBackend>();
    screen::setBackend(display_.get());
}

void AppTest::TearDown() {
    store::closeAll();
    if (onDatabase()) store::useBackend(nullptr);
    screen::setBackend(nullptr);
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

screen::HeadlessBackend& AppTest::run(void (*proc)(), std::string_view script) {
    // Frees the previous display, so a reference from an earlier run ends here; nothing may draw
    // until setBackend gets the new one.
    display_ = std::make_unique<screen::HeadlessBackend>(script);
    screen::setBackend(display_.get());
    proc();
    return *display_;
}

std::pair<int, int> AppTest::find(const screen::Shot& shot, std::string_view text) {
    for (int r = 1; r <= screen::kRows; ++r) {
        const std::size_t c = shot.rowText(r).find(text);
        if (c != std::string::npos) return {r, static_cast<int>(c) + 1};
    }
    return {0, 0};
}

int count(FileId f) {
    return store::keyCount(f);
}

}  // namespace tv::testing
