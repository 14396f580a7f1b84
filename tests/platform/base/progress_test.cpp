// The progress line: its text, drawn on a terminal and never on anything else.
#include "platform/base/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tv::testing {
namespace {

TEST(Progress, LineText) {
    const struct {
        std::int64_t done, total;
        double seconds;
        const char* line;
    } cases[] = {
        {0, 48000, 0, "products: 0 of 48,000 (0%)"},
        {12000, 48000, 2, "products: 12,000 of 48,000 (25%), 6,000/s, 0:06 left"},
        {1000, 1000000, 10, "products: 1,000 of 1,000,000 (0%), 100/s, 2:46:30 left"},
        {48000, 48000, 8, "products: 48,000 of 48,000 (100%), 6,000/s, 0:00 left"},
        {7, 0, 2, "products: 7, 4/s"},                   // no total: no share, no time left
        {60, 50, 1, "products: 60 of 50 (120%), 60/s"},  // more than expected: no time left
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressLine("products", c.done, c.total, c.seconds), c.line);
}

TEST(Progress, NothingWhenNotATerminal) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        Progress p(f, "items", 10);
        EXPECT_FALSE(p.shown());
        for (int i = 0; i <= 10; ++i) p.at(i);
    }
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
}

TEST(Progress, OneLineRewrittenOnATerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::FILE* f = ::fdopen(slave, "w");
    ASSERT_NE(f, nullptr);
    {
        Progress p(f, "items", 10);
        EXPECT_TRUE(p.shown());
        p.at(5);  // the first call draws at once
        p.finish();
    }
    std::fclose(f);
    std::string got;
    char buf[256];
    // Everything was written and the terminal's other side closed: read until it says so.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    ASSERT_EQ(got.rfind("\ritems: 5 of 10 (50%)", 0), 0u) << got;
    EXPECT_EQ(got.find('\n'), std::string::npos);
    // Cleared with blanks over the line, the cursor back at its start.
    const std::string line = got.substr(1, got.find('\r', 1) - 1);
    EXPECT_EQ(got.substr(1 + line.size()), "\r" + std::string(line.size(), ' ') + "\r");
}

}  // namespace
}  // namespace tv::testing
