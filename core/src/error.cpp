/*
 * Builds CoreError values through one factory per kind. Each stores a message, and I/O and scan
 * errors also store the path, error code or scan id that text() puts in front of it. fatal ends
 * the process at once after reporting to stderr.
 */
#include <qv/error.h>

#include "text/path_text.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace qv::core {

CoreError CoreError::io(std::filesystem::path path, std::error_code error, std::string detail) {
    // An empty detail falls back to the error code's own message.
    CoreError e(Kind::Io, detail.empty() ? error.message() : std::move(detail));
    e.path_ = std::move(path);
    e.io_error_ = error;
    return e;
}

CoreError CoreError::io_errno(std::filesystem::path path, int errno_value, std::string detail) {
    // A raw errno value is wrapped in the generic category.
    return io(std::move(path), std::error_code(errno_value, std::generic_category()), std::move(detail));
}

CoreError CoreError::saved_variables(std::string message) { return {Kind::SavedVariables, std::move(message)}; }

CoreError CoreError::scan(std::string scan_id, std::string message) {
    CoreError e(Kind::Scan, std::move(message));
    e.scan_id_ = std::move(scan_id);
    return e;
}

CoreError CoreError::price_data(std::string message) { return {Kind::PriceData, std::move(message)}; }
CoreError CoreError::network(std::string message) { return {Kind::Network, std::move(message)}; }
CoreError CoreError::other(std::string message) { return {Kind::Other, std::move(message)}; }

std::string CoreError::text() const {
    switch (kind_) {
        case Kind::Io: return fmt::format("{}: {}", path_text(path_), message_);
        case Kind::SavedVariables: return fmt::format("couldn't read saved variables: {}", message_);
        case Kind::Scan: return fmt::format("scan {}: {}", scan_id_, message_);
        case Kind::PriceData: return fmt::format("price data: {}", message_);
        case Kind::Network: return fmt::format("network: {}", message_);
        case Kind::Other: return message_;
    }
    // Reached only when kind_ holds a value outside the listed enumerators.
    fatal("CoreError has an unknown kind");
}

void fatal(std::string_view message) noexcept {
    // The view need not end in a null byte, so its length bounds the %.*s output.
    std::fprintf(stderr, "quorvantile: fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    try {
        // fatal is noexcept, so any exception from the logger shutdown is swallowed here instead
        // of ending the process through terminate.
        spdlog::shutdown();
    } catch (...) {
    }
    // _Exit skips atexit handlers and static destructors.
    std::_Exit(70);
}

}  // namespace qv::core
