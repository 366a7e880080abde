#pragma once
// Where the site session token lives when it is not in state.json: one entry per application
// data directory, under the service "Quorvantile". Errors are plain texts.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qv::core {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The token stored for this data directory, or none when no entry exists.
    virtual std::expected<std::optional<std::string>, std::string> get_stored_session(
        const std::filesystem::path& data_dir) = 0;

    // Stores the token, or deletes the entry when given none (a missing entry counts as deleted).
    virtual std::expected<void, std::string> store_session_token(const std::filesystem::path& data_dir,
                                                                 const std::optional<std::string>& token) = 0;
};

// The service name of the keyring entries: the product name.
inline constexpr std::string_view credential_service = "Quorvantile";

}  // namespace qv::core
