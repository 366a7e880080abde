/*
 * A CredentialStore held in memory. One mutex guards the token map keyed by data directory, the
 * unusable switch and the three call counters. Both interface calls bump their counter before
 * checking the switch, so a refused call is still counted. entry and set_entry skip both the
 * counters and the switch.
 */
#include "secrets/memory_credential_store.h"

namespace qv::core {
namespace {

// The text that each interface call returns while the store is set unusable.
constexpr std::string_view no_store = "no credential store";

}  // namespace

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::get_stored_session(
    const std::filesystem::path& data_dir) {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (unusable_) return std::unexpected(std::string(no_store));
    const auto it = entries_.find(data_dir);
    // A missing entry is a success holding an empty optional, not an error.
    if (it == entries_.end()) return std::optional<std::string>();
    return it->second;
}

std::expected<void, std::string> MemoryCredentialStore::store_session_token(const std::filesystem::path& data_dir,
                                                                            const std::optional<std::string>& token) {
    std::lock_guard lock(mutex_);
    // Storing a token counts as a write and passing none counts as a deletion, even when no entry
    // existed.
    ++(token ? writes_ : deletions_);
    if (unusable_) return std::unexpected(std::string(no_store));
    if (token) {
        entries_[data_dir] = *token;
    } else {
        // Erasing a key that is absent does nothing, so deleting a missing entry succeeds.
        entries_.erase(data_dir);
    }
    return {};
}

void MemoryCredentialStore::set_unusable(bool unusable) {
    std::lock_guard lock(mutex_);
    unusable_ = unusable;
}

std::optional<std::string> MemoryCredentialStore::entry(const std::filesystem::path& data_dir) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(data_dir);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void MemoryCredentialStore::set_entry(const std::filesystem::path& data_dir, std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    if (token) {
        entries_[data_dir] = std::move(*token);
    } else {
        entries_.erase(data_dir);
    }
}

int MemoryCredentialStore::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

int MemoryCredentialStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

int MemoryCredentialStore::deletions() const {
    std::lock_guard lock(mutex_);
    return deletions_;
}

}  // namespace qv::core
