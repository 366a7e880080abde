#include "state/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "fs/atomic_write.h"
#include "fs/regular_file.h"
#include "clock.h"
#include <qv/log.h>
#include "state/state_json.h"

namespace qv::core {
namespace {

constexpr std::string_view file_name = "state.json";

// Far beyond any state the core writes (old records are pruned, the cache holds one price set per
// market); a file past it is not ours to read whole, and a sparse one of a terabyte would only end
// in an allocation failure at every start.
constexpr std::uint64_t max_state_bytes = std::uint64_t{1} << 30;

struct FileContents {
    enum class Outcome { read, missing, directory, unreadable } outcome;
    std::string bytes;
    std::string error;  // why an unreadable file could not be read
};

FileContents unreadable(std::string why) { return {FileContents::Outcome::unreadable, {}, std::move(why)}; }

FileContents read_state_file(const std::filesystem::path& path) {
    auto opened = open_regular_file(path);
    if (!opened) {
        switch (opened.error().why) {
            case NotOpened::Why::missing: return {FileContents::Outcome::missing, {}, {}};
            case NotOpened::Why::directory: return {FileContents::Outcome::directory, {}, {}};
            case NotOpened::Why::not_regular: return unreadable("not a regular file");
            case NotOpened::Why::error: return unreadable(std::strerror(opened.error().error));
        }
    }
    const auto too_large = [] { return unreadable(fmt::format("larger than {} bytes", max_state_bytes)); };
    if (opened->size > max_state_bytes) return too_large();
    // One byte more than the size, so a file that grew since the open is seen to grow; the read
    // still stops at the cap.
    std::string bytes(static_cast<std::size_t>(opened->size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > max_state_bytes) return too_large();
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, max_state_bytes + 1));
        }
        const auto got = opened->file.read_some({bytes.data() + used, bytes.size() - used});
        if (!got) return unreadable(std::strerror(got.error()));
        used += *got;
        if (used < bytes.size()) break;
    }
    bytes.resize(used);
    return {FileContents::Outcome::read, std::move(bytes), {}};
}

// The file's records, or the defaults with a note to keep the file aside when it exists but
// cannot be used. A directory in its place is left alone: the saves then fail and say so.
State read_state(const std::filesystem::path& path) {
    FileContents contents = read_state_file(path);
    switch (contents.outcome) {
        case FileContents::Outcome::missing:
        case FileContents::Outcome::directory: return State{};
        case FileContents::Outcome::unreadable: {
            log::state().warn("{}: {}; starting fresh", path.string(), contents.error);
            State state;
            state.keep_aside_as = fmt::format("{}.unreadable-{}", file_name, unix_now());
            return state;
        }
        case FileContents::Outcome::read: break;
    }
    auto parsed = parse_state(contents.bytes);
    if (parsed) return std::move(*parsed);
    // The reader's texts name line, column and the kind of fault, never the file's bytes, which
    // can hold the session token.
    log::state().warn("{}: {}; starting fresh", path.string(), parsed.error().text());
    State state;
    state.keep_aside_as = fmt::format("{}.bad-{}", file_name, unix_now());
    return state;
}

// What our atomic write leaves: a regular file that only its owner may read. Anything else (a
// folder, a FIFO, a copy someone made readable to others) is written anew at the first save.
bool is_private_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0600;
}

void warn_store_unavailable(const std::string& error) {
    log::state().warn("credential store unavailable ({}); keeping the site session in state.json", error);
}

// The folders above it as the user's other programs make them; the data directory itself for its
// owner alone, since it holds the session whenever no keyring is usable. One that exists keeps
// the mode it has.
Result<void> make_data_dir(const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (data_dir.has_parent_path()) std::filesystem::create_directories(data_dir.parent_path(), ec);
    if (ec) return std::unexpected(CoreError::io(data_dir.parent_path(), ec));
    if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(CoreError::io_errno(data_dir, errno));
    if (!std::filesystem::is_directory(data_dir, ec))
        return std::unexpected(CoreError::io(data_dir, ec ? ec : std::make_error_code(std::errc::not_a_directory)));
    return {};
}

Result<void> keep_aside(State& state, const std::filesystem::path& data_dir) {
    if (!state.keep_aside_as) return {};
    const auto path = state_path(data_dir);
    const auto aside = data_dir / *state.keep_aside_as;
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        log::state().warn("kept {} aside as {}", path.string(), aside.string());
        // The copy may hold a session, whatever mode the damaged file had. A link is left as it
        // is: its mode is not its own, and the file it names is not ours to change.
        if (::fchmodat(AT_FDCWD, aside.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0 && errno != EOPNOTSUPP)
            log::state().warn("couldn't make {} private: {}", aside.string(), std::strerror(errno));
    } else if (errno != ENOENT) {
        // Never write over a file that could not be kept.
        return std::unexpected(CoreError::io_errno(path, errno));
    }
    state.keep_aside_as.reset();
    return {};
}

}  // namespace

std::filesystem::path state_path(const std::filesystem::path& data_dir) { return data_dir / file_name; }

State load_state(const std::filesystem::path& data_dir, CredentialStore& store) {
    return load_state_on_disk(data_dir, store).state;
}

LoadedState load_state_on_disk(const std::filesystem::path& data_dir, CredentialStore& store) {
    const auto path = state_path(data_dir);
    // Stamped on both sides of the read, so a file replaced while it was read is not taken for
    // the one that was parsed.
    const std::optional<FileStamp> before = file_stamp(path);
    const bool ours = is_private_regular_file(path);
    LoadedState loaded{read_state(path), std::nullopt};
    State& state = loaded.state;
    if (before && ours && !state.keep_aside_as && file_stamp(path) == before) loaded.on_disk = before;
    std::optional<std::string> file_session = std::exchange(state.session, std::nullopt);

    auto stored = store.get_stored_session(data_dir);
    if (!stored) {
        // The session stays in the file, where the next save would write it again.
        warn_store_unavailable(stored.error());
        state.keyring_unusable = true;
        state.session = std::move(file_session);
        return loaded;
    }
    state.keyring_session = *stored;
    const bool move_to_keyring = file_session.has_value();
    state.session = file_session ? std::move(file_session) : std::move(*stored);

    if (move_to_keyring) {
        loaded.on_disk.reset();
        if (auto saved = save_state(state, data_dir, store); !saved)
            log::state().warn("couldn't move the site session out of state.json: {}", saved.error().text());
        else
            loaded.on_disk = file_stamp(path);
    }
    return loaded;
}

Result<void> save_state(State& state, const std::filesystem::path& data_dir, CredentialStore& store,
                        const AtomicWriteSettings& write) {
    // An unknown keyring content (a state never loaded) counts as out of step.
    const bool in_step = state.keyring_session.has_value() && *state.keyring_session == state.session;
    if (!state.keyring_unusable && !in_step) {
        if (auto stored = store.store_session_token(data_dir, state.session); stored) {
            state.keyring_session = state.session;
        } else {
            warn_store_unavailable(stored.error());
            state.keyring_unusable = true;
        }
    }

    if (auto made = make_data_dir(data_dir); !made) return made;

    if (auto kept = keep_aside(state, data_dir); !kept) return kept;

    json::Writer out(json::Layout::pretty);
    try {
        write_json(out, state);
    } catch (...) {
        fatal("state serializes");
    }
    return write_file_atomic(state_path(data_dir), out.bytes(), write);
}

}  // namespace qv::core
