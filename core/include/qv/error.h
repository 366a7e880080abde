#pragma once
// The sync core's one error type. Operations hand it back as a value (std::expected); it becomes
// a human text only at the edge, through text().

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace qv::core {

class CoreError {
public:
    enum class Kind { Io, SavedVariables, Scan, PriceData, Network, Other };

    // A path and an operating-system error. `detail` replaces the system's description where the
    // failing step has a more telling one (the temporary file's path, "too many temporary files").
    static CoreError io(std::filesystem::path path, std::error_code error, std::string detail = {});
    static CoreError io_errno(std::filesystem::path path, int errno_value, std::string detail = {});
    static CoreError saved_variables(std::string message);
    static CoreError scan(std::string scan_id, std::string message);
    static CoreError price_data(std::string message);
    static CoreError network(std::string message);
    static CoreError other(std::string message);

    Kind kind() const { return kind_; }
    // Io: the path the error names. Empty for the other kinds.
    const std::filesystem::path& path() const { return path_; }
    // Io: the system error. Empty for the other kinds.
    std::error_code io_error() const { return io_error_; }
    // Scan: the scan's id. Empty for the other kinds.
    const std::string& scan_id() const { return scan_id_; }
    // The message without the kind's prefix (for Io: the error's description).
    const std::string& message() const { return message_; }

    // What the user sees and the logs print.
    std::string text() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

private:
    CoreError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    std::filesystem::path path_;
    std::error_code io_error_;
    std::string scan_id_;
};

template <typename T>
using Result = std::expected<T, CoreError>;

// Ends the process at once with the message: for what the program treats as impossible. No
// unwinding, no static destructors under running threads.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace qv::core
