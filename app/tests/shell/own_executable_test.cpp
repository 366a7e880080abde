// Which file is this program, with the AppImage runtime's variables set as our own image sets
// them and as another AppImage hands them on to what it starts. The running executable is this
// test binary.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/own_executable.h"
#include "support/test_support.h"

namespace qv::app::shell {
namespace {

namespace fs = std::filesystem;
using qv::test::ScopedEnv;

// Runs own_executable() under eleven combinations of APPIMAGE and APPDIR and expects either the
// $APPIMAGE path or this test binary's real path, read from /proc/self/exe. The image path is
// expected only when both values are absolute, APPIMAGE is non-empty, and APPDIR names the
// binary's folder or a folder above it. That folder may also be written with a trailing slash or
// reached through a symbolic link. A folder whose name is only a prefix of it, another mount, or a
// missing APPDIR must give the binary instead.
TEST(OwnExecutable, TakesTheAppImageOnlyWhenItIsTheImageWeRunFrom) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string folder = self.parent_path().string();
    qv::test::TempDir temp;
    // A directory link to the binary's folder inside a temporary folder, so one case reaches that
    // folder by another path and must still count as ours.
    fs::create_directory_symlink(self.parent_path(), temp / "mount");
    const std::string image = "/home/me/Apps/Quorvantile.AppImage";

    struct Case {
        const char* name;
        std::optional<std::string> appimage;
        std::optional<std::string> appdir;
        bool takes_image;
    };
    const std::array<Case, 11> cases = {{
        {"no AppImage", std::nullopt, std::nullopt, false},
        {"our own image", image, folder, true},
        {"our own image, its folder written with a trailing slash", image, folder + "/", true},
        {"our own image, mounted higher up", image, self.parent_path().parent_path().string(), true},
        {"our own image, its folder reached through a link", image, (temp / "mount").string(), true},
        {"another AppImage that started us", image, "/tmp/.mount_Other1a2b3c", false},
        {"a folder whose name only begins like ours", image, folder.substr(0, folder.size() - 1), false},
        {"$APPIMAGE without $APPDIR", image, std::nullopt, false},
        {"a relative $APPIMAGE", "Quorvantile.AppImage", folder, false},
        {"a relative $APPDIR", image, self.parent_path().filename().string(), false},
        {"an empty $APPIMAGE", "", folder, false},
    }};
    for (const auto& c : cases) {
        // An empty optional is passed as nullptr, the case of an absent variable.
        ScopedEnv appimage("APPIMAGE", c.appimage ? c.appimage->c_str() : nullptr);
        ScopedEnv appdir("APPDIR", c.appdir ? c.appdir->c_str() : nullptr);
        const auto program = own_executable();
        // Every case must resolve to some executable; only which one differs.
        ASSERT_TRUE(program.has_value()) << c.name << ": " << program.error();
        EXPECT_EQ(*program, c.takes_image ? fs::path(image) : self) << c.name;
    }
}

}  // namespace
}  // namespace qv::app::shell
