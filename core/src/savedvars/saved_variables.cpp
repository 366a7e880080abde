#include "savedvars/saved_variables.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "savedvars/export_reader.h"

namespace qv::core {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::unexpected(CoreError::io_errno(path, errno));
    std::string bytes;
    // The size is only a hint: the game may still be writing the file.
    std::error_code size_error;
    const auto size = std::filesystem::file_size(path, size_error);
    if (!size_error) bytes.reserve(static_cast<std::size_t>(size));
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, got);
        if (got < sizeof buffer) {
            if (std::ferror(file.get())) return std::unexpected(CoreError::io_errno(path, errno));
            break;
        }
    }
    return bytes;
}

}  // namespace

Result<std::optional<Export>> load_saved_variables(std::string_view bytes, const SandboxLimits& limits) {
    auto tree = run_saved_variables_chunk(bytes, limits);
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (!*tree) return std::optional<Export>();
    auto exported = read_export_table(std::move(**tree));
    if (!exported) return std::unexpected(std::move(exported.error()));
    return std::optional<Export>(std::move(*exported));
}

Result<std::optional<Export>> load_saved_variables_file(const std::filesystem::path& path,
                                                        const SandboxLimits& limits) {
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return load_saved_variables(*bytes, limits);
}

}  // namespace qv::core
