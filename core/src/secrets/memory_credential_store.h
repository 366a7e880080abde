#pragma once
// A credential store in memory, for tests: entries by data directory, a switch that makes every
// call fail as a missing keyring does, and counts of the calls made.

#include <map>
#include <mutex>

#include "secrets/credential_store.h"

namespace qv::core {

class MemoryCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> get_stored_session(
        const std::filesystem::path& data_dir) override;
    std::expected<void, std::string> store_session_token(const std::filesystem::path& data_dir,
                                                         const std::optional<std::string>& token) override;

    // While set, every call fails with "no credential store" (and is still counted).
    void set_unusable(bool unusable);

    // The entry as it stands, without counting a call.
    std::optional<std::string> entry(const std::filesystem::path& data_dir) const;
    // Sets or removes an entry without counting a call.
    void set_entry(const std::filesystem::path& data_dir, std::optional<std::string> token);

    // Calls made so far: reads, stores of a token, deletions.
    int reads() const;
    int writes() const;
    int deletions() const;

private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::string> entries_;
    bool unusable_ = false;
    int reads_ = 0;
    int writes_ = 0;
    int deletions_ = 0;
};

}  // namespace qv::core
