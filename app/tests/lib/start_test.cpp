/*
 * Tests the start-up rules. data_dir_from picks the data directory from XDG_DATA_HOME, HOME or the
 * password database. is_first_run counts only a path that cannot be found as a first run.
 * starts_hidden needs an exact hidden flag on a later run. process_arguments lists the program
 * first. data_dir_from takes its sources as values plus a lookup callback, so a counter can check
 * when the password database is consulted.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "lib/data_dir.h"
#include "lib/start_rules.h"
#include "shell/process.h"
#include "support/test_support.h"

namespace qv::app {
namespace {

TEST(DataDir, XdgDataHomeOnlyWhenAbsoluteElseHomeElsePasswordDatabase) {
    struct Case {
        std::string_view name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> password_home;
        std::optional<std::string> expected;  // none: no data directory
    };
    const std::array<Case, 9> cases{{
        {"absolute XDG_DATA_HOME", "/xdg/data", "/home/u", "/pw", "/xdg/data/net.tavik.quorvantile"},
        {"relative XDG_DATA_HOME is ignored", "xdg/data", "/home/u", "/pw", "/home/u/.local/share/net.tavik.quorvantile"},
        {"empty XDG_DATA_HOME is ignored", "", "/home/u", "/pw", "/home/u/.local/share/net.tavik.quorvantile"},
        {"unset XDG_DATA_HOME", std::nullopt, "/home/u", "/pw", "/home/u/.local/share/net.tavik.quorvantile"},
        {"unset HOME falls back to the password database", std::nullopt, std::nullopt, "/pw",
         "/pw/.local/share/net.tavik.quorvantile"},
        {"empty HOME falls back to the password database", "rel", "", "/pw", "/pw/.local/share/net.tavik.quorvantile"},
        {"absolute XDG_DATA_HOME needs no home", "/xdg", std::nullopt, std::nullopt, "/xdg/net.tavik.quorvantile"},
        {"no home anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"an empty password-database home is none", std::nullopt, "", "", std::nullopt},
    }};
    for (const auto& c : cases) {
        int asked = 0;
        // The lambda counts its calls and returns the case's password-database home, so each case
        // can check both the result and whether the database was asked.
        DataDirSources sources{c.xdg, c.home, [&] {
                                   ++asked;
                                   return c.password_home;
                               }};
        const auto dir = data_dir_from(sources, "net.tavik.quorvantile");
        if (c.expected) {
            ASSERT_TRUE(dir) << c.name;
            EXPECT_EQ(dir->string(), *c.expected) << c.name;
        } else {
            EXPECT_FALSE(dir) << c.name;
        }
        // The password database is asked only when HOME is unset or empty.
        const bool needs_database = !(c.xdg && c.xdg->starts_with('/')) && (!c.home || c.home->empty());
        EXPECT_EQ(asked, needs_database ? 1 : 0) << c.name;
    }
}

// Reads the real database for the user running the tests, so it relies on that user having a
// non-empty home entry.
TEST(DataDir, PasswordDatabaseKnowsTheCurrentUser) {
    const auto home = password_database_home();
    ASSERT_TRUE(home);
    EXPECT_FALSE(home->empty());
}

// Builds a regular file, a file made unreadable, a directory, a link to the file and a link to a
// missing target, then checks which paths count as a first run.
TEST(FirstRun, AnythingThatCanBeExaminedIsNotAFirstRun) {
    qv::test::TempDir dir;
    const auto file = dir / "state.json";
    std::ofstream(file) << "{}";
    const auto unreadable = dir / "unreadable.json";
    std::ofstream(unreadable) << "{}";
    ::chmod(unreadable.c_str(), 0);
    std::filesystem::create_directory(dir / "state-dir");
    std::filesystem::create_symlink(file, dir / "link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");

    // A path through a regular file cannot exist, so it counts as a first run, like a missing file
    // or a missing parent directory.
    const std::array<std::pair<std::filesystem::path, bool>, 7> cases{{
        {dir / "missing", true},
        {dir / "no-such-dir" / "state.json", true},
        {file / "state.json", true},  // a file on the way
        {file, false},
        {unreadable, false},
        {dir / "state-dir", false},
        {dir / "link", false},
    }};
    for (const auto& [path, first] : cases) EXPECT_EQ(is_first_run(path), first) << path;
    // A link whose target is missing counts as a first run, because the check follows the link
    // instead of looking at the link itself.
    EXPECT_TRUE(is_first_run(dir / "dangling")) << "links are followed";
}

TEST(StartsHidden, OnlyAnExactHiddenArgumentOnALaterRun) {
    struct Case {
        bool first_run;
        std::vector<std::string> arguments;
        bool hidden;
    };
    // The flag must equal "--hidden" exactly, and it may stand anywhere after the first argument.
    // On a first run it is ignored.
    const std::array<Case, 8> cases{{
        {false, {"quorvantile", "--hidden"}, true},
        {false, {"quorvantile", "a", "--hidden", "b"}, true},
        {true, {"quorvantile", "--hidden"}, false},
        {false, {"quorvantile"}, false},
        {false, {"quorvantile", "--hidden=1"}, false},
        {false, {"quorvantile", "--HIDDEN"}, false},
        {false, {"quorvantile", "-hidden"}, false},
        {false, {"--hidden"}, false},  // the program's own name is not an argument
    }};
    for (const auto& c : cases) {
        std::string joined;
        // The arguments are joined only to make a failure message readable.
        for (const auto& a : c.arguments) joined += a + " ";
        EXPECT_EQ(starts_hidden(c.first_run, c.arguments), c.hidden) << joined << "first run " << c.first_run;
    }
}

TEST(StartsHidden, ProcessArgumentsBeginWithTheProgram) {
    const auto arguments = shell::process_arguments();
    ASSERT_FALSE(arguments.empty());
    // The first argument is the test binary's own path, which holds its target name.
    EXPECT_NE(arguments.front().find("app_lib_tests"), std::string::npos);
}

}  // namespace
}  // namespace qv::app
