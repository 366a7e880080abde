/*
 * Tests loading and saving the program's State in state.json inside a data directory, with the
 * site session kept in a credential store while that store works. Each test prepares files,
 * permissions or a MemoryCredentialStore, then checks several things: what load_state returns,
 * what the file and the store hold after saves, how often the store was read, written or cleared,
 * and which warnings the state logger gave. While the store is usable, the session stays out of
 * the file, and a session found in the file is moved into the store at load. Files that cannot be
 * used are renamed aside at the next save. load_state_on_disk additionally reports whether the
 * file already holds the loaded state.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include <qv/log.h>
#include "secrets/memory_credential_store.h"
#include "state/state_file.h"
#include "state/state_json.h"
#include "support/test_support.h"

namespace qv::core {
namespace {

namespace fs = std::filesystem;

// Collects what the state logger writes while it lives.
class LogCapture {
public:
    // The sink is appended to the state logger for this object's lifetime, and the destructor
    // removes only this sink.
    LogCapture() : sink_(std::make_shared<Sink>()) { log::state().sinks().push_back(sink_); }
    ~LogCapture() {
        auto& sinks = log::state().sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // Returns a copy taken under the sink's lock, so reading cannot race a logging thread.
    std::vector<std::string> warnings() const {
        std::lock_guard lock(sink_->mutex);
        return sink_->warnings;
    }

private:
    // base_sink serialises sink_it_ with its own mutex, but warnings() does not go through
    // base_sink, so this extra mutex guards that read.
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // Only warn-level messages are kept; other levels are ignored.
            if (msg.level == spdlog::level::warn) {
                std::lock_guard lock(mutex);
                warnings.emplace_back(msg.payload.data(), msg.payload.size());
            }
        }
        void flush_() override {}
        mutable std::mutex mutex;
        std::vector<std::string> warnings;
    };
    std::shared_ptr<Sink> sink_;
};

// Sorted so that "state.json" comes before any "state.json.<suffix>" name, which puts a kept-aside
// file at index 1.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// `prefix` followed by Unix seconds.
bool kept_aside_name(std::string_view name, std::string_view prefix) {
    // At least one character must follow the prefix, and all of them must be digits.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The exact bytes a save of this state should leave, used to compare whole files.
std::string file_text(const State& state) {
    json::Writer out;
    write_json(out, state);
    return std::string(out.bytes());
}

// The rename retries of a write that cannot succeed, without the real waits.
AtomicWriteSettings no_waiting() {
    AtomicWriteSettings settings;
    // A no-op sleep, so a save whose rename keeps failing gives up at once.
    settings.sleep = [](std::chrono::milliseconds) {};
    return settings;
}

// Looks for the quoted key text anywhere in the file.
bool mentions_session(const fs::path& file) { return test::read_file(file).find("\"session\"") != std::string::npos; }

class StateFileTest : public ::testing::Test {
protected:
    test::TempDir temp;
    // Initialised from temp, so temp must stay declared before it.
    fs::path dir = temp / "data";
    MemoryCredentialStore store;

    // Creates the directory first, since the file is written straight into it.
    void write_state_file(std::string_view text) {
        fs::create_directories(dir);
        test::write_file(state_path(dir), text);
    }
};

TEST_F(StateFileTest, StatePathIsTheFileInTheDataDirectory) {
    EXPECT_EQ(state_path("/x/y"), fs::path("/x/y/state.json"));
}

TEST_F(StateFileTest, NoFileGivesDefaultsAndTheFirstSaveCreatesDirectoryAndFile) {
    // Several levels that do not exist yet; the save has to create all of them.
    dir = temp / "deep" / "er" / "data";
    LogCapture log;
    State state = load_state(dir, store);
    EXPECT_TRUE(state.settings.share);
    EXPECT_TRUE(state.settings.auto_update);
    EXPECT_TRUE(state.settings.paths.empty());
    EXPECT_EQ(state.session, std::nullopt);
    // The outer optional says the keyring was consulted, and the empty inner one says it held no
    // entry.
    EXPECT_EQ(state.keyring_session, std::make_optional(std::optional<std::string>()));
    EXPECT_TRUE(log.warnings().empty());

    ASSERT_TRUE(save_state(state, dir, store));
    EXPECT_EQ(test::read_file(state_path(dir)), file_text(State{}));
    // After the first save the file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(state_path(dir)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Only the data directory is private; the folders above it are the user's ordinary ones.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(fs::status(dir.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"state.json"});
    // In step with an empty keyring: the save had nothing to tell it.
    EXPECT_EQ(store.writes() + store.deletions(), 0);
}

TEST_F(StateFileTest, AFileSessionMovesIntoTheKeyringAtLoad) {
    write_state_file(R"({"session": "from-file", "account": "player"})");
    // The session in the file wins over the older keyring entry and overwrites it with one write.
    store.set_entry(dir, "older-token");

    State state = load_state(dir, store);
    EXPECT_EQ(state.session, "from-file");
    EXPECT_EQ(state.account, "player");
    EXPECT_FALSE(state.keyring_unusable);
    EXPECT_EQ(state.keyring_session, std::optional<std::optional<std::string>>("from-file"));
    EXPECT_EQ(store.entry(dir), "from-file");
    EXPECT_EQ(store.writes(), 1);
    // The load rewrote the file without the session but kept its other fields.
    EXPECT_FALSE(mentions_session(state_path(dir)));
    EXPECT_NE(test::read_file(state_path(dir)).find("\"account\": \"player\""), std::string::npos);
}

TEST_F(StateFileTest, AKeyringTokenIsNeverWrittenToTheFile) {
    write_state_file(R"({"account": "player"})");
    store.set_entry(dir, "keyring-token");

    State state = load_state(dir, store);
    EXPECT_EQ(state.session, "keyring-token");
    ASSERT_TRUE(save_state(state, dir, store));
    ASSERT_TRUE(save_state(state, dir, store));
    EXPECT_EQ(test::read_file(state_path(dir)).find("keyring-token"), std::string::npos);
    // Each save finds keyring_session equal to session, so neither save writes to nor deletes from
    // the store.
    EXPECT_EQ(store.writes() + store.deletions(), 0);
}

TEST_F(StateFileTest, WithoutAKeyringTheSessionStaysInTheFileAcrossStarts) {
    LogCapture log;
    store.set_unusable(true);
    write_state_file(R"({"session": "tok"})");

    State state = load_state(dir, store);
    EXPECT_EQ(state.session, "tok");
    EXPECT_TRUE(state.keyring_unusable);
    EXPECT_EQ(state.keyring_session, std::nullopt);
    ASSERT_TRUE(save_state(state, dir, store));
    ASSERT_TRUE(save_state(state, dir, store));
    // One look at the keyring at load; the saves no longer ask it.
    EXPECT_EQ(store.reads(), 1);
    EXPECT_EQ(store.writes() + store.deletions(), 0);
    EXPECT_TRUE(mentions_session(state_path(dir)));
    // Exactly one warning for the whole run: it comes from the load, and the saves add none.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                  "credential store unavailable (no credential store); keeping the site session in "
                                  "state.json"});

    // A new start with a store that is still unusable finds the session where the last save put
    // it, in the file.
    MemoryCredentialStore next_start;
    next_start.set_unusable(true);
    EXPECT_EQ(load_state(dir, next_start).session, "tok");
}

TEST_F(StateFileTest, AKeyringThatWorksAgainTakesTheSessionAtTheNextStart) {
    store.set_unusable(true);
    // No file and an unusable store, so the save that follows puts the session into the file.
    State state = load_state(dir, store);
    state.session = "tok";
    ASSERT_TRUE(save_state(state, dir, store));
    ASSERT_TRUE(mentions_session(state_path(dir)));

    MemoryCredentialStore working;
    // With a working store, the next load moves the session into it and rewrites the file without
    // it.
    State next = load_state(dir, working);
    EXPECT_EQ(next.session, "tok");
    EXPECT_EQ(working.entry(dir), "tok");
    EXPECT_FALSE(mentions_session(state_path(dir)));
}

TEST_F(StateFileTest, SavesWithAnUnchangedSessionTouchTheKeyringOnce) {
    // A state that was never loaded does not know the keyring, so its first save writes it.
    State state;
    state.session = "tok";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_state(state, dir, store));
    // The later saves find the store in step with the session and do not write again.
    EXPECT_EQ(store.writes(), 1);
    EXPECT_EQ(store.entry(dir), "tok");

    State never_signed_in;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(save_state(never_signed_in, dir, store));
    // The first save of the sessionless state deletes the entry; the second finds the two in step.
    EXPECT_EQ(store.deletions(), 1);
}

TEST_F(StateFileTest, SigningOutDeletesTheKeyringEntryAtTheNextSave) {
    store.set_entry(dir, "tok");
    State state = load_state(dir, store);
    ASSERT_EQ(state.session, "tok");
    state.session.reset();
    ASSERT_TRUE(save_state(state, dir, store));
    EXPECT_EQ(store.entry(dir), std::nullopt);
    EXPECT_EQ(store.deletions(), 1);
    EXPECT_FALSE(mentions_session(state_path(dir)));
    ASSERT_TRUE(save_state(state, dir, store));
    // Already in step, so this save deletes nothing more.
    EXPECT_EQ(store.deletions(), 1);
}

TEST_F(StateFileTest, AKeyringFailingAtSaveKeepsTheSessionInTheFileFromThenOn) {
    State state = load_state(dir, store);
    state.session = "tok";
    // The store fails only after the load, so the failure surfaces during the save.
    store.set_unusable(true);
    LogCapture log;
    ASSERT_TRUE(save_state(state, dir, store));
    // save_state records the failure in the state it was handed, which is why the state is not
    // const here.
    EXPECT_TRUE(state.keyring_unusable);
    EXPECT_TRUE(mentions_session(state_path(dir)));
    EXPECT_EQ(log.warnings().size(), 1u);

    store.set_unusable(false);
    state.session = "tok-2";
    ASSERT_TRUE(save_state(state, dir, store));
    EXPECT_EQ(store.writes(), 1);  // the failed one only: nothing turns file-held back
    EXPECT_EQ(store.entry(dir), std::nullopt);
    EXPECT_NE(test::read_file(state_path(dir)).find("tok-2"), std::string::npos);
}

// Even when the store cannot delete, the file still gets no session; the old token stays only in
// the store.
TEST_F(StateFileTest, AFailedDeletionWritesNoSessionAndLeavesTheEntry) {
    store.set_entry(dir, "old");
    State state = load_state(dir, store);
    state.session.reset();
    store.set_unusable(true);
    ASSERT_TRUE(save_state(state, dir, store));
    EXPECT_FALSE(mentions_session(state_path(dir)));
    EXPECT_EQ(store.entry(dir), "old");
}

TEST_F(StateFileTest, TheKeyringIsUpdatedEvenWhenTheFileCannotBeWritten) {
    // A non-empty directory at the file's path makes the final rename fail; no_waiting skips the
    // retry delays.
    fs::create_directories(state_path(dir) / "occupied");
    State state = load_state(dir, store);
    state.session = "tok";
    const auto saved = save_state(state, dir, store, no_waiting());
    ASSERT_FALSE(saved);
    // The error names the path whose write failed.
    EXPECT_EQ(saved.error().path(), state_path(dir));
    // The store was updated even though the file write failed.
    EXPECT_EQ(store.entry(dir), "tok");
}

TEST_F(StateFileTest, AFailedMoveOutOfTheFileKeepsTheLoadedStateAndTheFile) {
    // The 200 letters push any rewrite past the 64-byte limit set below, while reading the
    // original file needs no write.
    const std::string text = std::string(R"({"session": "tok", "account": ")") + std::string(200, 'a') + "\"}";
    write_state_file(text);
    // The rewrite runs into a file-size limit, in a child so the limit stays there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Set only in the child, so the parent's later read and other tests are unaffected.
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        LogCapture log;
        // Test assertions in the child cannot report to the parent, so every check is folded into
        // one exit code.
        const LoadedState loaded = load_state_on_disk(dir, store);
        const State& state = loaded.state;
        const auto warnings = log.warnings();
        // The file still holds the session the state no longer puts there: the next save must write.
        const bool as_expected =
            state.session == "tok" && state.account == std::string(200, 'a') && store.entry(dir) == "tok" &&
            warnings.size() == 1 && warnings[0].starts_with("couldn't move the site session out of state.json: ") &&
            !loaded.on_disk;
        _exit(as_expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // In the parent the file is byte for byte as written, session included.
    EXPECT_EQ(test::read_file(state_path(dir)), text);
}

TEST_F(StateFileTest, AnUnparsableFileIsKeptAsideAndNotQuotedInTheLog) {
    // The string where a boolean belongs makes the file unparsable, and neither secret may reach
    // the log.
    const std::string bad = R"({"session": "SECRET-token", "settings": {"share": "SECRET-share"}})";
    write_state_file(bad);
    // Written by hand, readable by everyone.
    fs::permissions(state_path(dir), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
    LogCapture log;
    State state = load_state(dir, store);
    EXPECT_EQ(state.session, std::nullopt);
    EXPECT_TRUE(state.settings.share);
    ASSERT_EQ(log.warnings().size(), 1u);
    // The warning names the file and the parse error with its position, but quotes none of the
    // file's content.
    EXPECT_EQ(log.warnings()[0], state_path(dir).string() +
                                     ": invalid type: string, expected a boolean at line 1 column 64; starting fresh");

    // The file is kept aside at the first save, not at load.
    ASSERT_TRUE(save_state(state, dir, store));
    const auto names = names_in(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(kept_aside_name(names[1], "state.json.bad-")) << names[1];
    EXPECT_EQ(test::read_file(dir / names[1]), bad);
    // The kept copy loses the group and others read bits granted above.
    EXPECT_EQ(fs::status(dir / names[1]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_file(state_path(dir)), file_text(State{}));
    for (const auto& warning : log.warnings()) EXPECT_EQ(warning.find("SECRET"), std::string::npos) << warning;

    // Kept once: the next save only writes the file.
    ASSERT_TRUE(save_state(state, dir, store));
    // The keep-aside happens once; later saves no longer ask for it.
    EXPECT_EQ(names_in(dir).size(), 2u);
}

TEST_F(StateFileTest, AnUnreadableFileIsKeptAsideBeforeTheFirstSave) {
    // A link to itself exists but cannot be opened, whoever runs the test.
    fs::create_directories(dir);
    fs::create_symlink("state.json", state_path(dir));
    LogCapture log;
    State state = load_state(dir, store);
    EXPECT_EQ(state.settings, Settings{});
    ASSERT_EQ(log.warnings().size(), 1u);

    ASSERT_TRUE(save_state(state, dir, store));
    const auto names = names_in(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(kept_aside_name(names[1], "state.json.unreadable-")) << names[1];
    // The link itself is renamed aside, not followed.
    EXPECT_TRUE(fs::is_symlink(dir / names[1]));
    EXPECT_EQ(test::read_file(state_path(dir)), file_text(State{}));
    // The save adds a second warning of its own.
    EXPECT_EQ(log.warnings().size(), 2u);
}

// What cannot be read whole, or would block the start, is kept aside like an unreadable file:
// a FIFO (opened without waiting for a writer) and files past the 1 GiB cap, sparse ones
// included, which would otherwise end the load in an allocation failure.
TEST_F(StateFileTest, AFifoOrAHugeFileIsKeptAsideWithoutBlockingOrReading) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string warning;
    };
    // truncate grows the two-byte file to the given size without writing data, so even the 1 TiB
    // case takes little disk.
    const auto sparse = [](off_t size) {
        return [size](const fs::path& path) {
            test::write_file(path, "{}");
            ASSERT_EQ(::truncate(path.c_str(), size), 0);
        };
    };
    // The FIFO case builds a FIFO where the file belongs; the other two are sparse files just past
    // the cap.
    const std::vector<Case> cases{
        {"fifo", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"1 TiB", sparse(off_t{1} << 40), "larger than 1073741824 bytes"},
        {"1 GiB and a byte", sparse((off_t{1} << 30) + 1), "larger than 1073741824 bytes"},
    };
    for (const auto& c : cases) {
        test::TempDir temp_dir;
        const fs::path data = temp_dir / "data";
        fs::create_directories(data);
        c.make(state_path(data));
        // Should the load wait for a writer after all, one comes after a while, so the test ends
        // (with an empty file read) instead of hanging.
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        // If the load is still blocked after five seconds, the thread opens the FIFO for writing
        // without waiting, then closes it, which ends the reader's wait.
        std::thread unblock([&] {
            std::unique_lock lock(mutex);
            // The predicate covers a notify sent before the wait starts, as well as spurious
            // wakeups.
            if (done_cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
            const int fd = ::open(state_path(data).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        LogCapture log;
        State state = load_state(data, store);
        {
            // Set under the lock so the thread cannot miss the change between checking and
            // waiting.
            std::lock_guard lock(mutex);
            done = true;
        }
        done_cv.notify_all();
        unblock.join();

        EXPECT_EQ(state.settings, Settings{}) << c.name;
        ASSERT_EQ(log.warnings().size(), 1u) << c.name;
        EXPECT_EQ(log.warnings()[0], state_path(data).string() + ": " + c.warning + "; starting fresh") << c.name;
        ASSERT_TRUE(save_state(state, data, store)) << c.name;
        const auto names = names_in(data);
        ASSERT_EQ(names.size(), 2u) << c.name;
        // FIFOs and oversized files share the unreadable prefix.
        EXPECT_TRUE(kept_aside_name(names[1], "state.json.unreadable-")) << names[1];
        EXPECT_EQ(test::read_file(state_path(data)), file_text(State{})) << c.name;
    }
}

TEST_F(StateFileTest, ADirectoryInPlaceOfTheFileIsLeftAlone) {
    fs::create_directories(state_path(dir) / "inside");
    LogCapture log;
    State state = load_state(dir, store);
    EXPECT_EQ(state.settings, Settings{});
    // A directory in place of the file is not marked for keeping aside.
    EXPECT_EQ(state.keep_aside_as, std::nullopt);

    const auto saved = save_state(state, dir, store, no_waiting());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().path(), state_path(dir));
    // The failed save leaves the directory and its contents where they were.
    EXPECT_TRUE(fs::is_directory(state_path(dir) / "inside"));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"state.json"});
}

TEST_F(StateFileTest, ADataDirectoryThatIsAFileFailsTheSaveNamingIt) {
    fs::create_directories(temp.path());
    // A regular file sits where the data directory should be.
    test::write_file(dir, "not a directory");
    State state = load_state(dir, store);
    const auto saved = save_state(state, dir, store);
    ASSERT_FALSE(saved);
    // The error names the data directory rather than state.json.
    EXPECT_EQ(saved.error().path(), dir);
    EXPECT_EQ(test::read_file(dir), "not a directory");
}

// The load tells the engine whether state.json already holds the loaded state, so that a start with
// nothing changed need not write it: only for a file as our saves leave it, or as the load wrote it.
TEST(StateFileLoad, TellsWhetherTheFileHoldsTheLoadedState) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, MemoryCredentialStore&)> prepare;
        bool on_disk;
    };
    const auto our_save = [](const fs::path& dir, MemoryCredentialStore& store) {
        State state;
        state.account = "player";
        // operator[] creates the upload entry before its market is set.
        state.uploads["s-1"].market = "EU-Mirewood-Alliance";
        ASSERT_TRUE(save_state(state, dir, store));
    };
    const auto write_text = [](const fs::path& dir, std::string_view text) {
        fs::create_directories(dir);
        test::write_file(state_path(dir), text);
        // Owner-only permissions, as a save leaves them, since a file readable by others does not
        // count as on disk.
        fs::permissions(state_path(dir), fs::perms::owner_read | fs::perms::owner_write);
    };
    // In the case with only a session, the load moves that session into the store and rewrites the
    // file itself, so the file holds what was loaded.
    const std::vector<Case> cases{
        {"our own save", our_save, true},
        {"a session the load moved into the keyring",
         [&](const fs::path& dir, MemoryCredentialStore&) { write_text(dir, R"({"session": "tok"})"); }, true},
        {"no file", [](const fs::path&, MemoryCredentialStore&) {}, false},
        {"a directory in its place",
         [](const fs::path& dir, MemoryCredentialStore&) { fs::create_directories(state_path(dir)); }, false},
        {"not JSON", [&](const fs::path& dir, MemoryCredentialStore&) { write_text(dir, "{\"account\": "); }, false},
        {"our own save, made readable by others",
         [&](const fs::path& dir, MemoryCredentialStore& store) {
             our_save(dir, store);
             // Adding read access for others is enough to make on_disk empty, though the content
             // is unchanged.
             fs::permissions(state_path(dir), fs::perms::others_read, fs::perm_options::add);
         },
         false},
    };
    for (const auto& c : cases) {
        const test::TempDir temp;
        const fs::path dir = temp / "data";
        MemoryCredentialStore store;
        c.prepare(dir, store);
        const LoadedState loaded = load_state_on_disk(dir, store);
        ASSERT_EQ(loaded.on_disk.has_value(), c.on_disk) << c.name;
        if (!c.on_disk) continue;
        // on_disk holds the stamp of state.json as it stands after the load.
        EXPECT_EQ(loaded.on_disk, file_stamp(state_path(dir))) << c.name;
        // What lies there reads back as the loaded state.
        EXPECT_EQ(load_state(dir, store), loaded.state) << c.name;
    }
}

}  // namespace
}  // namespace qv::core
