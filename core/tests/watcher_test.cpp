#include "sync/watcher.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qv/channel.h>
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using qv::core::FileWatcher;
using qv::core::FsEventKind;
namespace fs = std::filesystem;

struct Recorder {
    qv::core::Receiver<FsEventKind> rx;
    std::unique_ptr<FileWatcher> watcher;

    static Recorder make() {
        auto [tx, rx] = qv::core::make_channel<FsEventKind>();
        auto watcher = FileWatcher::create([tx](FsEventKind kind) { tx.send(kind); });
        if (!watcher) throw std::runtime_error("no inotify watcher: " + watcher.error());
        return Recorder{std::move(rx), std::move(*watcher)};
    }

    std::vector<FsEventKind> drain(std::chrono::milliseconds quiet = 150ms) {
        std::vector<FsEventKind> kinds;
        while (auto kind = rx.recv_timeout(quiet)) kinds.push_back(*kind);
        return kinds;
    }
};

// Whether any event would start a pass.
bool noticed(const std::vector<FsEventKind>& kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [](FsEventKind k) {
        return k == FsEventKind::Create || k == FsEventKind::Modify || k == FsEventKind::Lost;
    });
}

bool lost(const std::vector<FsEventKind>& kinds) {
    return std::find(kinds.begin(), kinds.end(), FsEventKind::Lost) != kinds.end();
}

TEST(FileWatcher, ReportsCreateModifyAttributeAndRenameButNotReadsOrDeletes) {
    qv::test::TempDir dir;
    const auto file = dir / "Quorvantile.lua";
    qv::test::write_file(file, "old");
    auto rec = Recorder::make();
    ASSERT_TRUE(rec.watcher->watch(dir.path()));

    struct Step {
        const char* name;
        std::function<void()> act;
        bool notices;
    };
    const std::vector<Step> steps{
        {"read", [&] { (void)qv::test::read_file(file); }, false},
        {"open and close", [&] { ::close(::open(file.c_str(), O_RDONLY)); }, false},
        {"delete", [&] { fs::remove(dir / "gone"); }, false},
        {"write", [&] { qv::test::write_file(file, "new"); }, true},
        {"chmod", [&] { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); }, true},
        {"create", [&] { qv::test::write_file(dir / "other.lua", ""); }, true},
        {"rename", [&] { fs::rename(dir / "other.lua", dir / "renamed.lua"); }, true},
    };
    qv::test::write_file(dir / "gone", "x");
    (void)rec.drain();
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(noticed(rec.drain()), step.notices) << step.name;
    }
}

TEST(FileWatcher, WatchesAreNotRecursiveAndCanBeRemoved) {
    qv::test::TempDir dir;
    fs::create_directory(dir / "sub");
    auto rec = Recorder::make();
    ASSERT_TRUE(rec.watcher->watch(dir.path()));
    qv::test::write_file(dir / "sub" / "deep.lua", "x");
    EXPECT_FALSE(noticed(rec.drain()));

    rec.watcher->unwatch(dir.path());
    qv::test::write_file(dir / "after.lua", "x");
    EXPECT_FALSE(noticed(rec.drain()));
}

// The kernel drops a watch whose folder goes (deleted, moved away); the loss is reported, and once
// a folder stands under the name again the watch is renewed and sees changes there.
TEST(FileWatcher, ADroppedWatchIsReportedAndRenewedWhenTheFolderIsBack) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, const fs::path& elsewhere)> lose;
    };
    const std::vector<Case> cases{
        {"deleted and made again",
         [](const fs::path& dir, const fs::path&) {
             fs::remove_all(dir);
             fs::create_directory(dir);
         }},
        {"moved away and another made",
         [](const fs::path& dir, const fs::path& elsewhere) {
             fs::rename(dir, elsewhere);
             fs::create_directory(dir);
         }},
        {"moved away and back",
         [](const fs::path& dir, const fs::path& elsewhere) {
             fs::rename(dir, elsewhere);
             fs::rename(elsewhere, dir);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::test::TempDir root;
        const auto dir = root / "SavedVariables";
        const auto elsewhere = root / "moved";
        fs::create_directory(dir);
        qv::test::write_file(dir / "Quorvantile.lua", "old");
        auto rec = Recorder::make();
        ASSERT_TRUE(rec.watcher->watch(dir));

        c.lose(dir, elsewhere);
        EXPECT_TRUE(lost(rec.drain()));
        if (fs::exists(elsewhere)) {
            // The old watch would follow the folder to its new name: it must be gone.
            qv::test::write_file(elsewhere / "Quorvantile.lua", "moved");
            EXPECT_FALSE(noticed(rec.drain()));
        }

        EXPECT_EQ(rec.watcher->renew_lost(), 1u);
        EXPECT_EQ(rec.watcher->renew_lost(), 0u);
        qv::test::write_file(dir / "Quorvantile.lua", "restored");
        EXPECT_TRUE(noticed(rec.drain()));
    }
}

TEST(FileWatcher, ALostFolderNotBackYetIsTriedAgainLater) {
    qv::test::TempDir root;
    const auto dir = root / "SavedVariables";
    fs::create_directory(dir);
    auto rec = Recorder::make();
    ASSERT_TRUE(rec.watcher->watch(dir));
    fs::remove_all(dir);
    EXPECT_TRUE(lost(rec.drain()));
    EXPECT_EQ(rec.watcher->renew_lost(), 0u);
    fs::create_directory(dir);
    EXPECT_EQ(rec.watcher->renew_lost(), 1u);
    qv::test::write_file(dir / "Quorvantile.lua", "x");
    EXPECT_TRUE(noticed(rec.drain()));
    // Unwatching is no loss.
    rec.watcher->unwatch(dir);
    EXPECT_FALSE(noticed(rec.drain()));
    EXPECT_EQ(rec.watcher->renew_lost(), 0u);
}

// A folder away for longer than one pass (an account folder restored from a backup, a game
// folder moved away and back) is waited for: its return is reported when it happens, not left to
// the minute pass, while other entries made on the way to it are no news.
TEST(FileWatcher, AFolderAwayForLongIsReportedWhenItComesBack) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> go;
        std::function<void(const fs::path& root)> come_back;
    };
    const std::vector<Case> cases{
        {"its account folder deleted, then made again",
         [](const fs::path& root) { fs::remove_all(root / "A"); },
         [](const fs::path& root) { fs::create_directories(root / "A" / "SavedVariables"); }},
        {"its game folder moved away, then back",
         [](const fs::path& root) { fs::rename(root / "A", root / "moved"); },
         [](const fs::path& root) { fs::rename(root / "moved", root / "A"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::test::TempDir root;
        const auto dir = root / "A" / "SavedVariables";
        fs::create_directories(dir);
        auto rec = Recorder::make();
        ASSERT_TRUE(rec.watcher->watch(dir));

        // A folder moved away with its parent keeps its watch under the new name and says
        // nothing; the pass while it is away finds the name empty.
        c.go(root.path());
        (void)rec.drain();
        EXPECT_EQ(rec.watcher->renew_lost(), 0u);
        qv::test::write_file(root / "Other.lua", "x");
        fs::create_directory(root / "B");
        EXPECT_FALSE(noticed(rec.drain()));

        c.come_back(root.path());
        EXPECT_TRUE(lost(rec.drain())) << "the return is news at once";
        EXPECT_EQ(rec.watcher->renew_lost(), 1u);
        qv::test::write_file(dir / "Quorvantile.lua", "back");
        EXPECT_TRUE(noticed(rec.drain()));
    }
}

// The kernel says nothing when a name comes to lead to another folder: a link on the way pointed
// elsewhere. The renewal compares device and inode, and moves the watch to the folder there now.
TEST(FileWatcher, ANameLeadingToAnotherFolderIsWatchedThereOnceRenewed) {
    qv::test::TempDir root;
    fs::create_directories(root / "a" / "SavedVariables");
    fs::create_directories(root / "b" / "SavedVariables");
    fs::create_directory_symlink(root / "a", root / "game");
    const auto dir = root / "game" / "SavedVariables";
    auto rec = Recorder::make();
    ASSERT_TRUE(rec.watcher->watch(dir));
    EXPECT_EQ(rec.watcher->renew_lost(), 0u);

    fs::create_directory_symlink(root / "b", root / "link");
    fs::rename(root / "link", root / "game");
    (void)rec.drain();
    EXPECT_EQ(rec.watcher->renew_lost(), 1u);
    EXPECT_EQ(rec.watcher->renew_lost(), 0u);
    qv::test::write_file(root / "a" / "SavedVariables" / "Quorvantile.lua", "old folder");
    EXPECT_FALSE(noticed(rec.drain()));
    qv::test::write_file(dir / "Quorvantile.lua", "the folder there now");
    EXPECT_TRUE(noticed(rec.drain()));
}

// Mounting needs privileges: the test runs in a mount namespace of its own (this thread's, which
// the watcher's thread then shares) and is skipped where none can be had.
bool private_mounts() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Unmounted for a while with an older copy lying under the mount point, then mounted again: the
// watch first goes to the uncovered copy, and the new mount is reported at once and watched.
TEST(FileWatcher, AFolderMountedOverItsOlderCopyIsWatchedOnTheMount) {
    if (!private_mounts()) GTEST_SKIP() << "no mount namespace here";
    qv::test::TempDir root;
    const auto mount_point = root / "games";
    const auto dir = mount_point / "SavedVariables";
    fs::create_directories(dir);  // the older copy, covered while mounted
    ASSERT_EQ(::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, nullptr), 0);
    fs::create_directory(dir);
    auto rec = Recorder::make();
    ASSERT_TRUE(rec.watcher->watch(dir));

    ASSERT_EQ(::umount(mount_point.c_str()), 0);
    EXPECT_TRUE(lost(rec.drain()));
    EXPECT_EQ(rec.watcher->renew_lost(), 1u);  // on the uncovered copy
    qv::test::write_file(dir / "Quorvantile.lua", "older copy");
    EXPECT_TRUE(noticed(rec.drain()));

    ASSERT_EQ(::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, nullptr), 0);
    fs::create_directory(dir);
    EXPECT_TRUE(lost(rec.drain())) << "the mount is news at once";
    EXPECT_EQ(rec.watcher->renew_lost(), 1u);
    qv::test::write_file(dir / "Quorvantile.lua", "mounted");
    EXPECT_TRUE(noticed(rec.drain()));
    rec.watcher.reset();
    EXPECT_EQ(::umount(mount_point.c_str()), 0);
}

TEST(FileWatcher, AMissingDirectoryGivesAnErrorText) {
    qv::test::TempDir dir;
    auto rec = Recorder::make();
    const auto result = rec.watcher->watch(dir / "missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory");
}

}  // namespace
