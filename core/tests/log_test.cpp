#include <qv/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using spdlog::level::level_enum;

TEST(Logging, FilterComesFromTheEnvironmentInSpdlogSyntax) {
    struct Case {
        const char* filter;
        level_enum sync, state;
        const char* late_name;  // a logger first used after the filter was set
        level_enum late;
    };
    const std::vector<Case> cases{
        {"", level_enum::info, level_enum::info, "quorvantile_core::late1", level_enum::info},
        {"warn", level_enum::warn, level_enum::warn, "quorvantile_core::late2", level_enum::warn},
        {"info,quorvantile_core::sync=trace", level_enum::trace, level_enum::info, "quorvantile_core::late3",
         level_enum::info},
        {"error,quorvantile_core::late4=debug", level_enum::err, level_enum::err, "quorvantile_core::late4",
         level_enum::debug},
    };
    (void)qv::log::state();  // made before any filter is set
    for (const auto& c : cases) {
        qv::test::ScopedEnv env(std::string(qv::log::level_variable), c.filter);
        qv::log::init_from_env();
        EXPECT_EQ(qv::log::sync().level(), c.sync) << c.filter;
        EXPECT_EQ(qv::log::state().level(), c.state) << c.filter;
        EXPECT_EQ(qv::log::target(c.late_name).level(), c.late) << c.filter;
    }
    qv::log::init("", "auto");
}

// What the records of the core and the program write to standard error while `write` runs.
std::string stderr_of(const std::function<void()>& write) {
    qv::test::TempDir dir;
    const auto file = dir / "stderr";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(into, STDERR_FILENO);
    ::close(into);
    write();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return qv::test::read_file(file);
}

// Outside text in a record cannot drive the terminal: its control characters arrive escaped and
// what is not UTF-8 arrives replaced, on the core's loggers and the program's alike; text that is
// merely not ASCII arrives as it was.
TEST(Logging, ControlCharactersInARecordReachTheTerminalEscaped) {
    struct Case {
        const char* name;
        std::string outside;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"clear screen and colour", "\x1b[2J\x1b[31mred", "\\u{1b}[2J\\u{1b}[31mred"},
        {"a forged line", "scan\n[error] fake\r", "scan\\n[error] fake\\r"},
        {"bell, backspace, tab, delete", std::string("a\x07" "b\x08" "c\td\x7f", 8), "a\\u{7}b\\u{8}c\\td\\u{7f}"},
        {"a NUL", std::string("a\0b", 3), "a\\u{0}b"},
        {"C1 CSI in UTF-8", "x\xC2\x9B" "2Jy", "x\\u{9b}2Jy"},
        {"raw 8-bit CSI, not UTF-8", "x\x9B" "2Jy", "x\xEF\xBF\xBD" "2Jy"},
        {"a cut sequence", "W\xC3", "W\xEF\xBF\xBD"},
        {"plain non-ASCII", "Wörld of \"Warcraft\" \\ U+00A0:\xC2\xA0", "Wörld of \"Warcraft\" \\ U+00A0:\xC2\xA0"},
    };
    qv::log::init("info", "never");
    for (const auto& c : cases) {
        for (spdlog::logger* logger : {&qv::log::sync(), &qv::log::target("quorvantile_shell")}) {
            const std::string written = stderr_of([&] {
                logger->warn("<{}>", c.outside);
                logger->flush();
            });
            const auto open = written.find('<');
            const auto close = written.rfind('>');
            ASSERT_TRUE(open != std::string::npos && close != std::string::npos && close > open) << c.name << written;
            EXPECT_EQ(written.substr(open + 1, close - open - 1), c.shown) << c.name << " on " << logger->name();
            EXPECT_EQ(written.substr(close + 1), "\n") << c.name;
        }
    }
    qv::log::init("", "auto");
}

}  // namespace
