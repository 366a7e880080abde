/*
 * Exercises write_file_atomic and remove_leftover_temp_files, each test in a fresh temporary
 * directory. The tests check that the target ends up with the new bytes and mode 0600. They check
 * that a failure reports its kind, the path and the system error, and that a blocked rename is
 * retried with growing waits through an injectable sleep. They also check that no prefixed
 * temporary file is left after either success or failure. A forked child with a file-size limit
 * forces a write to fail part way without changing the test process.
 */
#include "fs/atomic_write.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::core::AtomicWriteSettings;
using qv::core::write_file_atomic;

// Masks with 07777 so file-type bits do not upset comparisons with 0600; if stat fails the test is
// marked failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Lists only top-level names carrying the temporary-file prefix, so an empty result means no
// temporary file was left behind.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".quorvantile-")) names.push_back(name);
    }
    return names;
}

struct WriteCase {
    const char* name;
    const char* old_bytes;  // nullptr: no target yet
    // Applied only when old_bytes is set.
    unsigned old_mode;
    std::string_view new_bytes;
};

// The 0644 case shows that the result does not inherit the old mode, and the empty case shows that
// zero bytes still replace old contents.
TEST(AtomicWrite, ReplacesTargetWithOwnerOnlyMode) {
    const std::array cases{
        WriteCase{"new target", nullptr, 0, "hello"},
        WriteCase{"0644 target", "old contents", 0644, "new"},
        WriteCase{"empty bytes", "old", 0600, ""},
    };
    for (const auto& c : cases) {
        qv::test::TempDir dir;
        const auto target = dir / "state.json";
        if (c.old_bytes) {
            qv::test::write_file(target, c.old_bytes);
            fs::permissions(target, static_cast<fs::perms>(c.old_mode));
        }
        ASSERT_TRUE(write_file_atomic(target, c.new_bytes)) << c.name;
        EXPECT_EQ(qv::test::read_file(target), c.new_bytes) << c.name;
        EXPECT_EQ(mode_of(target), 0600u) << c.name;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << c.name;
    }
}

TEST(AtomicWrite, RelativeTargetUsesCurrentDirectory) {
    qv::test::TempDir dir;
    const auto old_cwd = fs::current_path();
    // The old directory is restored before any ASSERT, because a failing ASSERT returns early and
    // would leave the process inside a directory that TempDir then removes.
    fs::current_path(dir.path());
    const auto result = write_file_atomic("plain.txt", "x");
    fs::current_path(old_cwd);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(qv::test::read_file(dir / "plain.txt"), "x");
}

TEST(AtomicWrite, MissingDirectoryNamesTheDirectory) {
    qv::test::TempDir dir;
    // Two missing levels; the check below shows that the writer creates neither of them.
    const auto missing = dir / "no" / "such";
    const auto result = write_file_atomic(missing / "state.json", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), qv::core::CoreError::Kind::Io);
    // The reported path is the missing directory, not the target file inside it.
    EXPECT_EQ(result.error().path(), missing);
    EXPECT_EQ(result.error().io_error(), std::errc::no_such_file_or_directory);
    // The system error carries the temporary file's path in double quotes.
    EXPECT_NE(result.error().text().find(" at path \"" + missing.string() + "/.quorvantile-"), std::string::npos)
        << result.error().text();
    EXPECT_FALSE(fs::exists(missing));
}

TEST(AtomicWrite, RenameIsRetriedTenTimesThenTheTemporaryFileGoes) {
    qv::test::TempDir dir;
    const auto target = dir / "taken";
    // A non-empty directory at the target path makes every rename of a file onto it fail, so all
    // retries are used up.
    fs::create_directory(target);
    qv::test::write_file(target / "inside", "keeps the directory non-empty");

    std::vector<long> sleeps;
    std::vector<std::string> seen_while_waiting;
    AtomicWriteSettings settings;
    // The injected sleep records each wait instead of sleeping, and on its first call it snapshots
    // the temporary files that exist mid-retry.
    settings.sleep = [&](std::chrono::milliseconds ms) {
        sleeps.push_back(static_cast<long>(ms.count()));
        if (seen_while_waiting.empty()) {
            seen_while_waiting = leftovers(dir.path());
            for (const auto& name : seen_while_waiting) EXPECT_EQ(mode_of(dir / name), 0600u) << name;
        }
    };
    const auto result = write_file_atomic(target, "bytes", settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().path(), target);
    // Ten waits growing by 50 ms each, 50 through 500, are recorded before the writer gives up and
    // removes its temporary file.
    EXPECT_EQ(sleeps, (std::vector<long>{50, 100, 150, 200, 250, 300, 350, 400, 450, 500}));
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // While the retries wait, the one temporary file has the documented name and mode.
    ASSERT_EQ(seen_while_waiting.size(), 1u);
    const std::string& name = seen_while_waiting.front();
    // 19 is the 13-character prefix plus 6 random characters, which the next line requires to be
    // letters or digits.
    ASSERT_EQ(name.size(), 19u);
    for (char ch : name.substr(13)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << name;
}

TEST(AtomicWrite, FailedWriteKeepsOldBytesAndLeavesNoTemporaryFile) {
    qv::test::TempDir dir;
    const auto target = dir / "state.json";
    qv::test::write_file(target, "old bytes");

    // A file-size limit makes the write fail half-way, as a full disk would. It is set in a child
    // so the test process keeps its own limits.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without ignoring SIGXFSZ, exceeding the limit would kill the child instead of letting
        // the write return a file-too-large error.
        std::signal(SIGXFSZ, SIG_IGN);
        // A 4096-byte limit against a 100000-byte payload guarantees that the write stops part
        // way.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = write_file_atomic(target, std::string(100000, 'x'));
        const bool as_expected = !result && result.error().path() == target &&
                                 result.error().io_error() == std::errc::file_too_large;
        // _exit skips the test framework's exit handlers in the child, whose result travels only
        // through the exit status.
        _exit(as_expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The target still holds its old bytes, so a failed write never touches the target itself.
    EXPECT_EQ(qv::test::read_file(target), "old bytes");
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// Our name pattern exactly (the prefix and six letters or digits), and only plain files: a link,
// a folder or a near-miss name is someone else's.
TEST(AtomicWrite, LeftoverRemovalTakesOnlyOurOwnTemporaryFiles) {
    qv::test::TempDir dir;
    enum class Kind { File, Link, Folder };
    struct Case {
        const char* name;
        Kind kind;
        bool removed;
    };
    const std::vector<Case> cases{
        {".quorvantile-aB3xY9", Kind::File, true},
        {".quorvantile-000000", Kind::File, true},
        {".quorvantile-abc12", Kind::File, false},
        {".quorvantile-abc1234", Kind::File, false},
        {".quorvantile-ab_123", Kind::File, false},
        {".quorvantile-abc123.bak", Kind::File, false},
        {"quorvantile-abc123", Kind::File, false},
        {"state.json", Kind::File, false},
        {".quorvantile-LINK12", Kind::Link, false},
        {".quorvantile-DIR123", Kind::Folder, false},
    };
    qv::test::write_file(dir / "elsewhere", "not ours to remove");
    for (const auto& c : cases) {
        switch (c.kind) {
            case Kind::File: qv::test::write_file(dir / c.name, "x"); break;
            case Kind::Link: fs::create_symlink(dir / "elsewhere", dir / c.name); break;
            case Kind::Folder: fs::create_directory(dir / c.name); break;
        }
    }
    // Only the first two names match the prefix followed by exactly six letters or digits on a
    // plain file, so exactly 2 are removed.
    EXPECT_EQ(qv::core::remove_leftover_temp_files(dir.path()), 2u);
    // symlink_status inspects the link itself, so a removed link is not confused with its target
    // still existing.
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(dir / c.name)), c.removed) << c.name;
    EXPECT_EQ(qv::test::read_file(dir / "elsewhere"), "not ours to remove");
    // A missing directory yields 0 removals rather than an error.
    EXPECT_EQ(qv::core::remove_leftover_temp_files(dir / "missing"), 0u);
}

}  // namespace
