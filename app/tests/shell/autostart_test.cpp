// The autostart entry: where it goes, what it launches, how its Exec line is quoted, and that the
// desktop's own validator accepts it. XDG_CONFIG_HOME points into a temporary folder throughout.

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/autostart.h"
#include "support/test_support.h"

namespace qv::app::shell {
namespace {

namespace fs = std::filesystem;
using qv::test::read_file;
using qv::test::ScopedEnv;

// Each test gets a fresh temporary folder as the config home, so entries never touch the real
// autostart folder and the tests cannot see one another's files.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The entry must land under this folder; entry_path() builds the same path to check it.
        config_dir.emplace("XDG_CONFIG_HOME", (root / "config").c_str());
        // Both guards are replaced later by run_from_image, so SetUp fills them first to have
        // something to replace.
        appimage.emplace("APPIMAGE", nullptr);
        appdir.emplace("APPDIR", nullptr);
    }

    // As the AppImage runtime sets the variables for our own image: the image file, and the
    // folder this test binary runs from as its mount.
    void run_from_image(const std::string& image) {
        // emplace destroys the previous guard before building the new one, so calling this again
        // in a loop replaces the last image rather than stacking on it.
        appimage.emplace("APPIMAGE", image.c_str());
        appdir.emplace("APPDIR", self.parent_path().c_str());
    }

    // The file name is the entry's identifier plus ".desktop". Every test that enables the entry
    // writes to this one path, so each enable overwrites the last.
    fs::path entry_path() const { return root / "config" / "autostart" / "net.tavik.quorvantile.desktop"; }

    // A fresh value each call, so the tests share no state but the files on disk. "--hidden" is
    // the argument every launch check expects after the program.
    static Autostart autostart() {
        return Autostart(AutostartEntry{.identifier = "net.tavik.quorvantile",
                                        .name = "Quorvantile",
                                        .comment = "Quorvantile desktop app",
                                        .arguments = {"--hidden"}});
    }

    qv::test::TempDir temp;
    // A reference into temp, so temp must stay declared above it: members are initialised in
    // declaration order.
    const fs::path& root = temp.path();
    std::optional<ScopedEnv> config_dir;
    std::optional<ScopedEnv> appimage;
    std::optional<ScopedEnv> appdir;
    // The running test binary, which the entry must launch when no image of our own is named.
    const fs::path self = fs::read_symlink("/proc/self/exe");
};

// The Exec line as a launcher reads it: the key file's string unescaping, then the quoting.
std::vector<std::string> launched_arguments(const fs::path& entry) {
    // Any load, lookup or parse failure leaves out empty, which never equals an expected argument
    // list, so the calling test fails.
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> out;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            for (gchar** arg = argv; *arg; ++arg) {
                std::string text = *arg;
                // Undoes the "%%" escape of the Exec field. After each erase the index steps past
                // the kept "%", so "100%%" gives "100%" and "%%%%" gives "%%".
                for (std::size_t at = 0; (at = text.find("%%", at)) != std::string::npos; ++at) text.erase(at, 1);
                out.push_back(text);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return out;
}

// Returns the validator's exit code (0 when it accepts the entry), or -1 if it could not be
// started or did not exit normally. Its stderr is merged into output for the failure message.
int validate(const fs::path& entry, std::string& output) {
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ExecArgument, QuotesAsTheDesktopEntryFormatAsks) {
    // Two layers stack here: quoting inside the Exec value, then the key file's own backslash
    // escaping. So a backslash becomes four in the file and a double quote becomes \\". A "%" is
    // doubled without quoting. An empty argument becomes "" so it stays an argument.
    const std::array<std::pair<std::string_view, std::string_view>, 9> cases{{
        {"/usr/bin/quorvantile", "/usr/bin/quorvantile"},
        {"--hidden", "--hidden"},
        {"/opt/My Apps/quorvantile", R"("/opt/My Apps/quorvantile")"},
        {R"(/opt/say "hi"/q)", R"("/opt/say \\"hi\\"/q")"},
        {"/opt/it's/q", R"("/opt/it's/q")"},
        {"/opt/$HOME/q", R"("/opt/\\$HOME/q")"},
        {R"(/opt/back\slash/q)", R"("/opt/back\\\\slash/q")"},
        {"/opt/100%/q", "/opt/100%%/q"},
        {"", R"("")"},
    }};
    // The argument is streamed with each failure so the failing case is named.
    for (const auto& [argument, expected] : cases) EXPECT_EQ(exec_argument(argument), expected) << argument;
}

TEST_F(AutostartTest, OnOffAndIsOnFollowTheEntryFile) {
    const Autostart entry = autostart();
    ASSERT_EQ(entry.is_enabled(), false);
    // Disabling with no entry file must still succeed.
    ASSERT_TRUE(entry.disable()) << "switching off what is off is no error";

    ASSERT_TRUE(entry.enable());
    EXPECT_TRUE(fs::is_regular_file(entry_path()));
    EXPECT_EQ(entry.is_enabled(), true);
    ASSERT_TRUE(entry.enable()) << "switching on twice rewrites the entry";

    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(fs::exists(entry_path()));
    EXPECT_EQ(entry.is_enabled(), false);
}

TEST_F(AutostartTest, LaunchesTheRealProgramWithHidden) {
    ASSERT_TRUE(autostart().enable());
    EXPECT_EQ(launched_arguments(entry_path()), (std::vector<std::string>{self.string(), "--hidden"}));
    std::string output;
    // desktop-file-validate must accept the entry the shell wrote.
    EXPECT_EQ(validate(entry_path(), output), 0) << output;
}

TEST_F(AutostartTest, AnAppImageWithAwkwardCharactersIsLaunchedAsItIsNamed) {
    const std::array<std::string_view, 5> images{
        "/home/me/My Apps/Quorvantile.AppImage",
        R"(/home/me/say "hi"/Quorvantile.AppImage)",
        R"(/home/me/$odd\dir/`x`/Quorvantile.AppImage)",
        "/home/me/it's/Quorvantile.AppImage",
        "/home/me/Programme für Spiele/Quorvantile.AppImage",
    };
    for (const auto image : images) {
        const std::string path(image);
        run_from_image(path);
        ASSERT_TRUE(autostart().enable()) << image;
        // The whole entry file is printed on failure, so a wrong Exec line can be seen as written.
        EXPECT_EQ(launched_arguments(entry_path()), (std::vector<std::string>{path, "--hidden"})) << read_file(entry_path());
        std::string output;
        EXPECT_EQ(validate(entry_path(), output), 0) << image << "\n" << output << read_file(entry_path());
    }
}

// Another AppImage that started us hands on its own variables; the entry must still launch us.
TEST_F(AutostartTest, AnInheritedAppImageIsNotLaunched) {
    // Cases: a mount folder that is not this binary's folder, no mount folder at all, and a bare
    // relative image name.
    const std::array<std::pair<const char*, const char*>, 3> inherited{{
        {"/opt/Other.AppImage", "/tmp/.mount_Other1a2b3c"},
        {"/opt/Other.AppImage", nullptr},
        {"Other.AppImage", nullptr},
    }};
    for (const auto& [image, mount] : inherited) {
        // These guards are undone at the end of each pass; the fixture's own guards outside the
        // loop stay in place.
        ScopedEnv image_env("APPIMAGE", image);
        ScopedEnv mount_env("APPDIR", mount);
        ASSERT_TRUE(autostart().enable()) << image;
        EXPECT_EQ(launched_arguments(entry_path()), (std::vector<std::string>{self.string(), "--hidden"}))
            << image << "\n" << read_file(entry_path());
    }
}

// GLib's launcher and systemd's autostart generator refuse such an entry although it can be
// written: switching on says why and leaves the autostart folder as it was.
TEST_F(AutostartTest, AProgramNoSessionWouldStartIsRefusedAndNothingIsWritten) {
    // Each image path is paired with the text the refusal must contain.
    const std::array<std::pair<std::string, std::string>, 4> refused{{
        {"/home/me/100%/Quorvantile.AppImage", "holds a \"%\""},
        {"/home/me/Apps/%h.AppImage", "holds a \"%\""},
        {"/home/me/caf\xe9/Quorvantile.AppImage", "is not valid UTF-8"},
        {"/home/me/\xed\xa0\x80/Quorvantile.AppImage", "is not valid UTF-8"},
    }};
    for (const auto& [image, reason] : refused) {
        run_from_image(image);
        const auto outcome = autostart().enable();
        ASSERT_FALSE(outcome) << reason;
        EXPECT_NE(outcome.error().find(reason), std::string::npos) << outcome.error();
        EXPECT_NE(outcome.error().find("start with the computer"), std::string::npos) << outcome.error();
        // Not even the autostart folder may be created when the entry is refused.
        EXPECT_FALSE(fs::exists(root / "config" / "autostart")) << reason;
        EXPECT_EQ(autostart().is_enabled(), false) << reason;
    }
}

TEST_F(AutostartTest, ARelativeConfigHomeIsIgnoredForTheHomeFolder) {
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv home("HOME", (root / "home").c_str());
    ASSERT_TRUE(autostart().enable());
    EXPECT_TRUE(fs::is_regular_file(root / "home" / ".config" / "autostart" / "net.tavik.quorvantile.desktop"));
    // The relative value must not be used as a path against the working directory.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(AutostartTest, AnUnwritableFolderIsAnErrorThatNamesIt) {
    // A file where the autostart folder should be.
    fs::create_directories(root / "config");
    // The temporary stream writes and closes at the end of this statement, before enable tries to
    // create the folder.
    std::ofstream(root / "config" / "autostart") << "in the way";
    const auto outcome = autostart().enable();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("autostart"), std::string::npos) << outcome.error();
}

}  // namespace
}  // namespace qv::app::shell
