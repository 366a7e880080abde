/*
 * Exercises the discovery layer from the bottom up: the flavor-name rule, the single-wildcard
 * matcher and the directory collector built on it, the candidate game folders under a home, flavor
 * and saved-variables listing, building one install from one flavor, and finally
 * discover_installs, which joins candidates and user paths. Every test builds a real tree in a
 * TempDir with the game_tree and test_support helpers, so links, permissions and non-UTF-8 names
 * behave as they do on disk. Results are compared as whole ordered vectors, so order, filtering
 * and de-duplication are checked together.
 */
#include "discovery/discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/game_tree.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using qv::core::GameInstall;
using qv::test::Flavor;
using qv::test::TempDir;

// Renders one line per install, joining path, name, addon flag and every file with " | ", so a
// failed comparison of two strings prints a readable diff where comparing GameInstall vectors
// would not.
std::string describe(const std::vector<GameInstall>& installs) {
    std::ostringstream out;
    for (const GameInstall& install : installs) {
        out << install.path.native() << " | " << install.name << " | addon=" << install.addon;
        for (const fs::path& file : install.files) out << " | " << file.native();
        out << '\n';
    }
    return out.str();
}

// Collapses a refused pattern and an empty result into the same empty vector and drops entries
// flagged as errors, so callers see only successful matches; refusal and error entries are checked
// on the raw result in RefusedPatternsAndUnreadableLevels.
std::vector<fs::path> match_paths(const fs::path& pattern) {
    const auto matches = qv::core::match_wildcard(pattern);
    std::vector<fs::path> out;
    if (!matches) return out;
    for (const auto& m : *matches)
        if (!m.error) out.push_back(m.path);
    return out;
}

// Permission tests mean nothing to a user whom permissions do not stop.
bool permissions_apply() { return geteuid() != 0; }

TEST(FlavorDirName, Table) {
    // The 17 must match the number of rows: more rows fail to compile, while fewer would leave
    // trailing pairs of empty name and false, which pass silently.
    const std::array<std::pair<std::string_view, bool>, 17> cases{{
        {"_retail_", true},
        {"_classic_era_", true},
        {"_x_", true},
        {"_1_", true},
        {"___", true},
        {"__", false},
        {"_", false},
        {"", false},
        {"_Retail_", false},
        {"_ptr-2_", false},
        {"_a.b_", false},
        {"_a b_", false},
        {"retail_", false},
        {"_retail", false},
        {"_r\xC3\xA9_", false},  // valid UTF-8 but not ASCII
        {"_r\xFF_", false},      // not UTF-8 at all
        {"_re\0il_"sv, false},
    }};
    // The rule the table pins down: at least three bytes, '_' at both ends, and only lowercase
    // ASCII letters, digits and '_' between, so "___" passes while "__" fails on length. The last
    // row uses the sv suffix so the embedded NUL stays part of the seven-byte name instead of
    // cutting it to "_re".
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(qv::core::is_flavor_dir_name(name), expected) << '"' << name << '"';
}

// Expected order is plain byte order at each level: "..dots" (0x2E 0x2E) before ".dot" (0x2E
// 0x64), "B" (0x42) before "a" (0x61), "a" before "a-b" as a shorter prefix, and the 0xC3 name
// last.
TEST(WildcardMatcher, EachLevelInByteOrderOfNames) {
    TempDir tmp;
    const fs::path base = tmp / "base";
    // Dot-names match too; bytes above 0x7F sort after ASCII whatever the locale says.
    for (const char* name : {"a", "a-b", ".dot", "..dots", "B", "zz", "\xC3\xA9"})
        fs::create_directories(base / name / "x");
    // Has no "x" child, so the literal component after '*' keeps it out of the result.
    fs::create_directories(base / "no-x");

    EXPECT_EQ(match_paths(base / "*" / "x"),
              (std::vector<fs::path>{base / "..dots/x", base / ".dot/x", base / "B/x", base / "a/x",
                                     base / "a-b/x", base / "zz/x", base / "\xC3\xA9/x"}));

    // Two levels: depth first, each level sorted on its own (a whole-path sort would put
    // "a-b/1" first and "a/10" before "a/2" only by accident of the text).
    TempDir two;
    for (const char* p : {"a/2", "a/10", "a-b/1"}) fs::create_directories(two / p);
    // "a/10" precedes "a/2" because '1' is below '2' within the second level, and "a-b/1" comes
    // last because "a" precedes "a-b" at the first level.
    EXPECT_EQ(match_paths(two / "*/*"),
              (std::vector<fs::path>{two / "a/10", two / "a/2", two / "a-b/1"}));
}

TEST(WildcardMatcher, NeverYieldsDotOrDotDotButTakesLiteralsAsTheyAre) {
    TempDir tmp;
    fs::create_directories(tmp / "d/sub");
    fs::create_directories(tmp / "d/.hidden");
    // The listing is expected to hold only real entries, never "." or "..", while dot-named
    // entries such as ".hidden" are kept.
    EXPECT_EQ(match_paths(tmp / "d/*"), (std::vector<fs::path>{tmp / "d/.hidden", tmp / "d/sub"}));
    // A literal ".." is a component like any other, not a wildcard and not dropped.
    EXPECT_EQ(match_paths(tmp / "d/sub/../*"),
              (std::vector<fs::path>{tmp / "d/sub/../.hidden", tmp / "d/sub/../sub"}));
    // "?" and "[" are plain characters here, so a home folder named like this still works.
    fs::create_directories(tmp / "h[1]?/x");
    // Only a whole-component '*' acts as a wildcard, so these brackets and question marks must
    // match byte for byte.
    EXPECT_EQ(match_paths(tmp / "h[1]?/*"), (std::vector<fs::path>{tmp / "h[1]?/x"}));
}

TEST(WildcardMatcher, RefusedPatternsAndUnreadableLevels) {
    TempDir tmp;
    fs::create_directories(tmp / "ab/x");
    // A '*' mixed with other characters in one component is refused outright (nullopt), as is an
    // empty pattern, and collect_glob_dirs turns a refusal into an empty list.
    EXPECT_FALSE(qv::core::match_wildcard(tmp / "a*/x").has_value());
    EXPECT_FALSE(qv::core::match_wildcard("").has_value());
    EXPECT_TRUE(qv::core::collect_glob_dirs(tmp / "a*/x").empty());

    // A level that cannot be listed is reported as an error for that entry, not as a match.
    const auto missing = qv::core::match_wildcard(tmp / "missing/*/x");
    ASSERT_TRUE(missing.has_value());
    ASSERT_EQ(missing->size(), 1u);
    // The missing level yields one entry carrying an error rather than nullopt or an empty list,
    // so the caller can tell "could not look" from "nothing there".
    EXPECT_TRUE((*missing)[0].error);

    // An entry that cannot be examined (a link to itself) is passed over; its neighbours count.
    fs::create_directories(tmp / "loops/a/pfx");
    fs::create_directories(tmp / "loops/z/pfx");
    // A link to itself cannot be resolved; collect_glob_dirs must skip it while keeping "a" and
    // "z" on either side, and a pattern that has to pass through it yields nothing.
    qv::test::make_symlink(tmp / "loops/m", tmp / "loops/m");
    EXPECT_EQ(qv::core::collect_glob_dirs(tmp / "loops/*/pfx"),
              (std::vector<fs::path>{tmp / "loops/a/pfx", tmp / "loops/z/pfx"}));
    EXPECT_TRUE(qv::core::collect_glob_dirs(tmp / "loops/m/*").empty());
}

TEST(WildcardMatcher, UnlistableLevelIsSkipped) {
    TempDir tmp;
    // Skipped when the effective user id is 0, since that user can list a folder whose permissions
    // are all removed.
    if (!permissions_apply()) GTEST_SKIP() << "running with permissions that cannot be refused";
    fs::create_directories(tmp / "top/open/pfx");
    fs::create_directories(tmp / "top/shut/inner/pfx");
    fs::create_directories(tmp / "top/zopen/pfx");
    // Removing every permission makes "shut" unlistable; the glob must pass over it and still
    // return its neighbours in byte order.
    fs::permissions(tmp / "top/shut", fs::perms::none);
    EXPECT_EQ(qv::core::collect_glob_dirs(tmp / "top/*/pfx"),
              (std::vector<fs::path>{tmp / "top/open/pfx", tmp / "top/zopen/pfx"}));
    EXPECT_TRUE(qv::core::collect_glob_dirs(tmp / "top/shut/*/pfx").empty());
}

TEST(CollectGlobDirs, KeepsDirectoriesAfterFollowingLinks) {
    TempDir tmp;
    const fs::path base = tmp / "base";
    fs::create_directories(base / "dir");
    qv::test::write_file(base / "file", "x");
    qv::test::make_symlink(base / "dir", base / "link-to-dir");
    qv::test::make_symlink(base / "nowhere", base / "dangling");
    qv::test::make_symlink(base / "file", base / "link-to-file");
    // Links are followed before the directory test: "link-to-dir" stays, while the dangling link,
    // the link to a file and the plain file are dropped.
    EXPECT_EQ(qv::core::collect_glob_dirs(base / "*"),
              (std::vector<fs::path>{base / "dir", base / "link-to-dir"}));

    // A pattern that is not valid UTF-8 yields nothing, even where it would match.
    fs::create_directories(tmp / "\xFF" / "x");
    // The folder named by byte 0xFF really exists, so the empty result comes from the pattern's
    // encoding, not from a missing match.
    EXPECT_TRUE(qv::core::collect_glob_dirs(tmp / "\xFF" / "*").empty());
}

TEST(CandidateGameDirs, FixedOrder) {
    TempDir tmp;
    const fs::path h = tmp / "home";
    // Steam ids sort as bytes: "100" before "20"; "300" has no pfx and is no prefix.
    qv::test::steam_prefix(h, "20");
    qv::test::steam_prefix(h, "100");
    fs::create_directories(h / ".local/share/Steam/steamapps/compatdata/300");
    qv::test::steam_prefix(h, "5", /*dot_steam=*/true);
    qv::test::games_prefix(h, "world-of-warcraft");
    qv::test::games_prefix(h, "battlenet");
    qv::test::write_file(h / "Games/notes.txt", "not a prefix");
    qv::test::lutris_prefix(h, "wow");
    qv::test::faugus_prefix(h, "b");
    qv::test::faugus_prefix(h, "a");

    const std::vector<fs::path> prefixes{
        h / ".wine",
        h / "Games/world-of-warcraft",
        h / "Games/battlenet",
        h / ".local/share/Steam/steamapps/compatdata/100/pfx",
        h / ".local/share/Steam/steamapps/compatdata/20/pfx",
        h / ".steam/steam/steamapps/compatdata/5/pfx",
        h / "Games/battlenet",  // repeats are dropped later, not here
        h / "Games/world-of-warcraft",
        h / ".local/share/lutris/prefixes/wow",
        h / "Faugus/a",
        h / "Faugus/b",
    };
    std::vector<fs::path> expected;
    // Each prefix expands to the "(x86)" game folder first, then the plain one; the two bare game
    // folders outside any prefix go last.
    for (const fs::path& p : prefixes) {
        expected.push_back(p / "drive_c/Program Files (x86)/World of Warcraft");
        expected.push_back(p / "drive_c/Program Files/World of Warcraft");
    }
    expected.push_back(h / "Games/World of Warcraft");
    expected.push_back(h / "World of Warcraft");
    EXPECT_EQ(qv::core::candidate_game_dirs(h), expected);

    // With no home there are no candidates at all, not even the fixed ones.
    EXPECT_TRUE(qv::core::candidate_game_dirs(std::nullopt).empty());
    // The short form takes the home from the environment.
    qv::test::ScopedEnv home("HOME", h.c_str());
    EXPECT_EQ(qv::core::candidate_game_dirs(), expected);
}

TEST(FlavorDirs, OnlyFlavorNamedDirectoriesInByteOrder) {
    TempDir tmp;
    const fs::path game = tmp / "World of Warcraft";
    for (const char* name : {"_retail_", "_classic_", "___", "_Retail_", "_x-y_", "_\xFF_", "Data"})
        fs::create_directories(game / name);
    fs::create_directories(tmp / "elsewhere/Beta");
    qv::test::make_symlink(tmp / "elsewhere/Beta", game / "_beta_");
    qv::test::make_symlink(tmp / "nowhere", game / "_dangling_");
    qv::test::write_file(game / "_file_", "not a folder");

    // Kept: directories with flavor names after links are followed, so "_beta_" counts;
    // "_dangling_", "_file_", "_Retail_", "_x-y_", "_\xFF_" and "Data" do not. "___" sorts first
    // because '_' (0x5F) is below 'b' (0x62).
    EXPECT_EQ(qv::core::flavor_dirs(game),
              (std::vector<fs::path>{game / "___", game / "_beta_", game / "_classic_",
                                     game / "_retail_"}));
    // A missing folder or a plain file yields an empty list rather than an error.
    EXPECT_TRUE(qv::core::flavor_dirs(tmp / "missing").empty());
    EXPECT_TRUE(qv::core::flavor_dirs(game / "_file_").empty());
}

TEST(SavedVariablesFiles, OnePerAccountInByteOrderOfAccountNames) {
    TempDir tmp;
    Flavor flavor(tmp.path(), "_retail_");
    // The account name is split into two literals because "\xFEacct" would read as one long hex
    // escape that swallows "acc".
    flavor.add_account("A-b").add_account("A").add_account("\xFF\xFE" "acct");
    flavor.add_account_without_file("C");
    fs::create_directories(flavor.saved_variables("B"));  // the file's name, but a folder
    qv::test::write_file(tmp / "real.lua", "QuorvantileExport = {}\n");
    qv::test::make_symlink(tmp / "real.lua", flavor.saved_variables("D"));
    qv::test::write_file(flavor.path() / "WTF/Account/E", "a file, not an account folder");

    // Kept: accounts whose saved-variables entry is a regular file after following links, so "D"
    // counts through its link while "B" (a folder), "C" (no file) and "E" (a file where an account
    // folder belongs) do not. Account names are not checked for UTF-8, so the 0xFF account is kept
    // and sorts last.
    EXPECT_EQ(qv::core::saved_variables_files(flavor.path()),
              (std::vector<fs::path>{flavor.saved_variables("A"), flavor.saved_variables("A-b"),
                                     flavor.saved_variables("D"),
                                     flavor.saved_variables("\xFF\xFE" "acct")}));
    EXPECT_TRUE(qv::core::saved_variables_files(tmp / "missing").empty());
}

TEST(InstallForFlavor, NeedsTheAddonOrAFile) {
    struct Case {
        const char* what;
        bool addon, toc_is_dir, account;
        bool installed, expect_addon;
    };
    // An install exists when the addon's toc is a real file or at least one account file exists; a
    // toc that is a folder counts as no addon.
    constexpr std::array cases{
        Case{"nothing", false, false, false, false, false},
        Case{"addon only", true, false, false, true, true},
        Case{"file only", false, false, true, true, false},
        Case{"toc is a folder", false, true, false, false, false},
        Case{"toc is a folder, with a file", false, true, true, true, false},
        Case{"addon and file", true, false, true, true, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own TempDir so files from one case cannot satisfy the next.
        TempDir tmp;
        Flavor flavor(tmp.path(), "_retail_");
        if (c.addon) flavor.add_addon();
        if (c.toc_is_dir) fs::create_directories(flavor.addons_dir() / "Quorvantile/Quorvantile.toc");
        if (c.account) flavor.add_account("ACCOUNT");
        const auto install = qv::core::install_for_flavor(flavor.path());
        ASSERT_EQ(install.has_value(), c.installed) << c.what;
        if (!install) continue;
        EXPECT_EQ(install->path, flavor.path()) << c.what;
        EXPECT_EQ(install->name, "_retail_") << c.what;
        EXPECT_EQ(install->addon, c.expect_addon) << c.what;
        // The file count equals the number of accounts given, here zero or one.
        EXPECT_EQ(install->files.size(), c.account ? 1u : 0u) << c.what;
    }

    TempDir tmp;
    // Not a flavor-style name, showing that install_for_flavor does not check the name. The path
    // keeps the raw 0xFF byte while the name replaces it with U+FFFD (EF BF BD).
    Flavor odd(tmp.path(), "My \xFF Game");
    odd.add_addon();
    const auto install = qv::core::install_for_flavor(odd.path());
    ASSERT_TRUE(install.has_value());
    EXPECT_EQ(install->name, "My \xEF\xBF\xBD Game");
}

// A home with every kind of prefix and user paths of every kind, checked as one whole list so
// that order, de-duplication and the kept paths are all seen at once.
class DiscoverInstalls : public ::testing::Test {
protected:
    // Builds the tree behind every DiscoverInstalls test; the fields record each flavor path so
    // the expected lists can be written out in full.
    void SetUp() override {
        home = tmp / "home";
        fs::create_directories(home);

        const fs::path wine = qv::test::game_dir_in_prefix(qv::test::wine_prefix(home));
        wine_retail = Flavor(wine, "_retail_").add_addon().add_account("ACC1").path();
        wine_classic = Flavor(wine, "_classic_").add_account("\xFF" "acct").path();
        // Neither addon nor account file, so it must be absent from every expected list.
        Flavor(wine, "_empty_");  // neither addon nor file: no installation
        const fs::path wine_64 =
            qv::test::game_dir_in_prefix(qv::test::wine_prefix(home), /*x86=*/false);
        wine_ptr = Flavor(wine_64, "_ptr_").add_addon().path();

        const fs::path steam = qv::test::game_dir_in_prefix(qv::test::steam_prefix(home, "555"));
        steam_era = Flavor(steam, "_classic_era_").add_addon().path();

        const fs::path lutris = qv::test::game_dir_in_prefix(
            qv::test::lutris_prefix(home, "world-of-warcraft"), /*x86=*/false);
        lutris_retail = Flavor(lutris, "_retail_").add_addon().add_account("ACC2").path();
        // A flavor folder that is a link to a folder outside the home.
        beta_real = Flavor(tmp / "outside", "Beta Flavor").add_addon().add_interface_and_wtf().path();
        lutris_beta = lutris / "_beta_";
        qv::test::make_symlink(beta_real, lutris_beta);

        const fs::path user = tmp / "user";
        xptr = Flavor(user / "Game", "_xptr_").add_account("ACC3").path();
        solo = Flavor(user / "Game", "_solo_").add_addon().path();
        other_game = user / "Other WoW";
        other_anniversary = Flavor(other_game, "_anniversary_").add_account("ACC4").path();
        other_retail = Flavor(other_game, "_retail_").add_addon().path();
        my_install = Flavor(user, "My Install").add_addon().add_interface_and_wtf().path();

        // Each entry covers one case: a repeat via a link target, a path inside a flavor that
        // resolves to the flavor, a game folder that expands to its flavors, a non-flavor-named
        // install, a missing path, a respelled repeat, and a flavor folder itself.
        user_paths = {
            beta_real.native(),                       // the link's target: a repeat
            (xptr / "Interface/AddOns").native(),     // inside a flavor, not there yet
            other_game.native(),                      // a game folder
            my_install.native(),                      // Interface and WTF under any name
            (tmp / "does-not-exist").native(),        // yields nothing
            // Another spelling of a candidate's flavor: a repeat.
            wine_retail.parent_path().native() + "//_retail_/",
            solo.native(),                            // a flavor folder itself
        };
    }

    GameInstall install(const fs::path& path, std::vector<fs::path> files, bool addon) const {
        // The name is the last path component, so an install reached through the link is named
        // "_beta_", not "Beta Flavor".
        return GameInstall{path, path.filename().string(), std::move(files), addon};
    }

    // Candidate order: "_classic_" sorts before "_retail_" in the x86 folder, the 64-bit "_ptr_"
    // follows, then the steam and lutris prefixes; the 0xFF account file keeps its raw bytes in
    // the path.
    std::vector<GameInstall> from_home() const {
        return {
            install(wine_classic, {wine_classic / "WTF/Account/\xFF" "acct/SavedVariables/Quorvantile.lua"}, false),
            install(wine_retail, {wine_retail / "WTF/Account/ACC1/SavedVariables/Quorvantile.lua"}, true),
            install(wine_ptr, {}, true),
            install(steam_era, {}, true),
            install(lutris_beta, {}, true),  // under the link's path, as found first
            install(lutris_retail, {lutris_retail / "WTF/Account/ACC2/SavedVariables/Quorvantile.lua"}, true),
        };
    }

    // With the home searched, the link target and the respelled "_retail_" repeat earlier finds
    // and are dropped; without it they are new and appear where their user path stands.
    std::vector<GameInstall> from_user_paths(bool with_home) const {
        std::vector<GameInstall> out;
        // Without the candidates the link's target is reached first, under its own path.
        if (!with_home) out.push_back(install(beta_real, {}, true));
        out.push_back(install(xptr, {xptr / "WTF/Account/ACC3/SavedVariables/Quorvantile.lua"}, false));
        out.push_back(install(other_anniversary,
                              {other_anniversary / "WTF/Account/ACC4/SavedVariables/Quorvantile.lua"},
                              false));
        out.push_back(install(other_retail, {}, true));
        out.push_back(install(my_install, {}, true));
        if (!with_home) {
            // The install keeps the spelling exactly as given, doubled and trailing slashes
            // included, so repeats must be detected by something other than comparing path text.
            const std::string respelled = wine_retail.parent_path().native() + "//_retail_/";
            out.push_back(GameInstall{respelled, "_retail_",
                                      {fs::path(respelled) / "WTF/Account/ACC1/SavedVariables/Quorvantile.lua"},
                                      true});
        }
        out.push_back(install(solo, {}, true));
        return out;
    }

    TempDir tmp;
    fs::path home, wine_retail, wine_classic, wine_ptr, steam_era, lutris_retail, lutris_beta,
        beta_real, xptr, solo, other_game, other_anniversary, other_retail, my_install;
    std::vector<std::string> user_paths;
};

TEST_F(DiscoverInstalls, CandidatesFirstThenUserPathsWithoutRepeats) {
    std::vector<GameInstall> expected = from_home();
    const auto rest = from_user_paths(/*with_home=*/true);
    expected.insert(expected.end(), rest.begin(), rest.end());

    const auto found = qv::core::discover_installs(home, user_paths);
    // The text comparison runs first so a mismatch prints one readable diff; the vector comparison
    // then checks every field exactly.
    EXPECT_EQ(describe(found), describe(expected));
    EXPECT_EQ(found, expected);

    qv::test::ScopedEnv env("HOME", home.c_str());
    // The short form reads the home from HOME and must give the same list.
    EXPECT_EQ(qv::core::discover_installs(user_paths), expected);
}

TEST_F(DiscoverInstalls, WithoutHomeOnlyUserPathsCount) {
    const auto found = qv::core::discover_installs(std::nullopt, user_paths);
    EXPECT_EQ(describe(found), describe(from_user_paths(/*with_home=*/false)));
    EXPECT_TRUE(qv::core::discover_installs(std::nullopt, {}).empty());
    // A home that exists but holds no prefixes or game folders yields nothing, just like no home.
    EXPECT_TRUE(qv::core::discover_installs(tmp / "empty-home", {}).empty());
}

TEST_F(DiscoverInstalls, FirstOccurrenceKeepsThePathAsCollected) {
    // Three spellings of one folder collapse to one install; the first keeps its path and the name
    // derived from it.
    const std::array link_first{lutris_beta, beta_real, lutris_beta / "."};
    const auto a = qv::core::discover_flavor_installs(link_first);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].path, lutris_beta);
    EXPECT_EQ(a[0].name, "_beta_");

    const std::array real_first{beta_real, lutris_beta};
    const auto b = qv::core::discover_flavor_installs(real_first);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].path, beta_real);
    EXPECT_EQ(b[0].name, "Beta Flavor");
}

TEST_F(DiscoverInstalls, AddonsDirsOnlyWhereTheAddonIs) {
    // Expected: each install whose addon flag is set contributes its Interface/AddOns folder, in
    // discovery order, while addon-less installs are skipped.
    const auto found = qv::core::discover_installs(home, user_paths);
    // Wine's classic flavor, the xptr flavor and the anniversary flavor have no addon.
    const fs::path addons = "Interface/AddOns";
    const std::vector<fs::path> expected{wine_retail / addons,  wine_ptr / addons,   steam_era / addons,
                                         lutris_beta / addons,  lutris_retail / addons, other_retail / addons,
                                         my_install / addons,   solo / addons};
    EXPECT_EQ(qv::core::addons_dirs(found), expected);
}

}  // namespace
