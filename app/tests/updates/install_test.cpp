// Installing a ready release: over a copy of a small program that restarts into the new one, and
// in process with the restart replaced, for the outcomes around it.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/release_world.h"
#include "updates/install.h"
#include "updates/updates.h"

namespace {

using namespace qv::test;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A host that offers the "new" probe as release 0.2.1.
class ProbeRelease {
public:
    // The route callback serves the manifest and the new probe's bytes at /pkg, signed for 0.2.1.
    // It reads new_program, which is declared before world, so it is already initialized whenever
    // the callback runs.
    ProbeRelease()
        : world([this](ReleaseWorld& w, httplib::Server& r) {
              serve_release(r,
                            manifest_json({.version = "0.2.1", .notes = std::nullopt, .url = w.server.url("/pkg"),
                                           .signature = signature_for(new_program, "0.2.1")}),
                            new_program);
          }) {
        // The probes run as another user when the test is root; let them in.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        // The key, the CA file and the program all go into dir so command() can hand their paths
        // to the probe.
        write_file(dir / "key", release_key().setting());
        fs::copy_file(world.server.ca_file(), dir / "ca.pem");
        fs::create_directory(dir / "bin");
        // The old probe is copied rather than linked, so the install replaces only the copy, and
        // old_program stays available for comparison.
        fs::copy_file(QV_PROBE_OLD, program());
        fs::permissions(program(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    }

    fs::path program() const { return dir / "bin" / "quorvantile"; }
    // These are the probe's arguments, in order: its own path, the manifest URL, the key file and
    // the CA file.
    std::vector<std::string> command() const {
        return {program().string(), world.server.url("/app/latest.json"), (dir / "key").string(), (dir / "ca.pem").string()};
    }

    // Member order matters. Both programs are read, and dir is created, before world is
    // constructed; the constructor body then uses all of them.
    const std::string new_program = read_file(QV_PROBE_NEW);
    const std::string old_program = read_file(QV_PROBE_OLD);
    TempDir dir;
    ReleaseWorld world;
};

// Splits on newlines without a trailing empty entry: both "a\nb\n" and "a\nb" give {"a","b"}, and
// empty text gives nothing.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The probe's lines without the updater's log records.
std::vector<std::string> probe_lines(const std::string& output) {
    // Drops every line that begins with '[', so a probe line starting with '[' would be dropped as
    // well.
    std::vector<std::string> out;
    for (auto& l : lines(output))
        if (!l.starts_with("[")) out.push_back(l);
    return out;
}

// Three probe lines are expected: the old version with its pid, the new version with the same pid,
// and the restarted probe finding nothing newer.
TEST(InstallEndToEnd, ReplacesTheProgramAndRestartsIntoItInTheSameProcess) {
    ProbeRelease release;
    const auto result = run_program(release.command());
    const auto out = probe_lines(result.output);
    ASSERT_EQ(out.size(), 3u) << result.output;
    ASSERT_THAT(out[0], ::testing::StartsWith("version 0.2.0-beta.1 pid ")) << result.output;
    // The rest of the first line is taken as the pid, so the second line can be matched exactly. A
    // pid that stays the same means the image was replaced in the same process.
    const std::string pid = out[0].substr(std::string("version 0.2.0-beta.1 pid ").size());
    EXPECT_EQ(out[1], "version 0.2.1 pid " + pid) << result.output;
    EXPECT_EQ(out[2], "no newer release") << result.output;
    EXPECT_EQ(result.exit_code, 0);

    // The installed file must equal the new probe byte for byte.
    EXPECT_EQ(read_file(release.program()), release.new_program);
    struct stat st {};
    // Masking with 0777 compares only the permission bits, leaving out the file type and the
    // special bits.
    ASSERT_EQ(::stat(release.program().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the old program's bits";
    // Only the program is left in its folder: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(release.dir / "bin"), fs::directory_iterator{}), 1);
}

TEST(InstallEndToEnd, AFolderThatIsNotWritableLeavesTheProgramAlone) {
    ProbeRelease release;
    std::vector<std::string> command = release.command();
    // Root ignores folder permissions, so removing the write bit would not stop it; the probe is
    // run as another user instead.
    if (::geteuid() == 0) {
        // Root may write anywhere: run the probe as an ordinary user, in a folder it does not own.
        command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        // Leaves the owner able to read and enter the folder, but not to create or rename files in
        // it.
        fs::permissions(release.dir / "bin", fs::perms::owner_read | fs::perms::owner_exec);
    }
    const auto result = run_program(command);
    // Write access is added back right after the run so TempDir can remove the folder. With add,
    // the existing bits stay.
    fs::permissions(release.dir / "bin", fs::perms::owner_all, fs::perm_options::add);
    const auto out = probe_lines(result.output);
    ASSERT_EQ(out.size(), 3u) << result.output;
    EXPECT_THAT(out[0], ::testing::StartsWith("version 0.2.0-beta.1 pid "));
    EXPECT_THAT(out[1], HasSubstr("because its folder is not writable"));
    EXPECT_THAT(out[1], HasSubstr("update it through the package manager"));
    // The probe's second attempt finds nothing ready, so the failed install also emptied the slot.
    EXPECT_EQ(out[2], "second install: No update is ready");
    EXPECT_EQ(result.exit_code, 3);
    // The program on disk is still the old probe.
    EXPECT_EQ(read_file(release.program()), release.old_program);
}

// In process, with the restart replaced by a recorder.
class InstallInProcess : public ::testing::Test {
protected:
    // No routes are served here. The settings hook points the install at target and replaces exec
    // with a recorder. The recorder returns a message instead of replacing the image, so
    // install_ready_update comes back. target and restarted are declared before world, so they
    // exist when the hook runs.
    InstallInProcess()
        : world([](ReleaseWorld&, httplib::Server&) {},
                [this](qv::app::UpdaterSettings& s) {
                    s.install.target = target;
                    s.install.exec = [this](const fs::path& program) {
                        restarted.push_back(program);
                        return std::string("stopped by the test");
                    };
                }) {
        write_file(target, "old program");
    }
    // Fills the ready slot directly with the given bytes, skipping the download and the signature
    // check, so the url and signature can stay empty.
    void make_ready(std::string bytes) {
        world.updates->ready = qv::app::ReadyUpdate{
            .release = {.version = "0.2.1", .notes = std::nullopt, .url = "", .signature = ""}, .bytes = std::move(bytes)};
    }

    TempDir dir;
    fs::path target = dir / "quorvantile";
    std::vector<fs::path> restarted;
    ReleaseWorld world;
};

TEST_F(InstallInProcess, NothingReady) {
    EXPECT_EQ(qv::app::install_ready_update(world.app), "No update is ready");
    EXPECT_TRUE(restarted.empty());
    EXPECT_EQ(read_file(target), "old program");
}

// The returned text is the restart failure from the recorder; the new bytes are on disk, exec got
// the target path, and the slot is empty afterwards.
TEST_F(InstallInProcess, RestartsTheNewFileAndEmptiesTheSlot) {
    make_ready("new program");
    const std::string failure = qv::app::install_ready_update(world.app);
    EXPECT_EQ(failure, "The update was installed, but Quorvantile couldn't restart: stopped by the test");
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(restarted[0], target);
    EXPECT_EQ(read_file(target), "new program");
    EXPECT_FALSE(qv::app::ready_update_info(*world.updates).has_value());
    EXPECT_EQ(qv::app::install_ready_update(world.app), "No update is ready");
}

TEST_F(InstallInProcess, AFailedInstallDropsTheReleaseAndKeepsThisVersion) {
    make_ready("new program");
    // A folder in the target's place cannot be replaced by the rename.
    fs::remove(target);
    // A non-empty directory in the target's place makes the replacement fail while leaving its
    // contents untouched.
    fs::create_directory(target);
    write_file(target / "inside", "x");
    const std::string failure = qv::app::install_ready_update(world.app);
    EXPECT_THAT(failure, HasSubstr("couldn't replace"));
    EXPECT_TRUE(restarted.empty());
    EXPECT_EQ(read_file(target / "inside"), "x");
    // The temporary file went with the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    // The failure also cleared the slot, so this version stays and no retry is pending.
    EXPECT_EQ(qv::app::install_ready_update(world.app), "No update is ready");
}

TEST_F(InstallInProcess, TheNewFileKeepsTheOldFilesPermissionBits) {
    // Each row pairs the mode set on the old file with the mode expected on the new one.
    const std::array<std::pair<fs::perms, fs::perms>, 4> modes{{
        {fs::perms(0755), fs::perms(0755)},
        {fs::perms(0700), fs::perms(0700)},
        {fs::perms(0750), fs::perms(0750)},
        // A set-user-id bit is not carried over onto contents it was never given for.
        {fs::perms(04755), fs::perms(0755)},
    }};
    // Each round rewrites the target and refills the slot, since the previous install emptied it.
    for (const auto& [old_mode, new_mode] : modes) {
        write_file(target, "old program");
        fs::permissions(target, old_mode);
        make_ready("new program");
        qv::app::install_ready_update(world.app);
        EXPECT_EQ(read_file(target), "new program");
        // The old mode is printed in octal so a failing row can be identified.
        EXPECT_EQ(fs::status(target).permissions(), new_mode) << std::oct << static_cast<int>(old_mode);
    }
}

// The AppImage runtime hands its variables on to everything it starts: only our own image's
// are taken (shell/own_executable.h has the whole rule).
TEST(InstallTarget, AnAppImageIsReplacedOnlyWhenWeRunFromIt) {
    // The running test binary. APPDIR set to its folder stands for running from our own mounted
    // image.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // Both variables are set only while install_target runs, and a null sets neither. The
    // ScopedEnv guards end with the call.
    const auto target_with = [](const char* appimage, const char* appdir) {
        ScopedEnv image("APPIMAGE", appimage);
        ScopedEnv mount("APPDIR", appdir);
        return qv::app::install_target({});
    };
    const auto ours = target_with("/opt/apps/Quorvantile.AppImage", self.parent_path().c_str());
    const auto inherited = target_with("/opt/apps/Other.AppImage", "/tmp/.mount_Other1a2b3c");
    const auto without_mount = target_with("/opt/apps/Other.AppImage", nullptr);
    const auto plain = target_with(nullptr, nullptr);
    // All four cases must yield a target; only the first one names the image instead of the binary
    // itself.
    ASSERT_TRUE(ours && inherited && without_mount && plain);
    EXPECT_EQ(*ours, "/opt/apps/Quorvantile.AppImage");
    EXPECT_EQ(*inherited, self);
    EXPECT_EQ(*without_mount, self);
    EXPECT_EQ(*plain, self);
}

// The restart marks every descriptor close-on-exec, also where close_range is refused.
TEST(Restart, NoDescriptorLivesOnInTheNewImage) {
    // The first run leaves close_range available. The second refuses it through the probe's
    // filter, so the fallback that marks descriptors must do the work.
    for (const char* mode : {"", "--no-close-range"}) {
        std::vector<std::string> command = {QV_EXEC_PROBE};
        if (*mode) command.emplace_back(mode);
        const auto result = run_program(command);
        EXPECT_EQ(result.exit_code, 0) << mode << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr("descriptors left: none\n")) << mode;
        if (*mode) {
            // Confirms that the refusal took effect, so the second run really exercises the
            // fallback.
            EXPECT_THAT(result.output, HasSubstr("close_range refused: Function not implemented"));
        }
    }
}

}  // namespace
