#include "savedvars/saved_variables.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "fs/regular_file.h"
#include "savedvars/export_reader.h"

namespace qv::core {

namespace {

// The file in pieces: the interpreter keeps its own copy of everything that matters, so holding
// the whole file as well would only add its size to the peak.
class FilePieces final : public ChunkSource {
public:
    explicit FilePieces(const OpenFile& file) : file_(file) {}

    std::string_view next() noexcept override {
        if (error_ != 0) return {};
        const auto got = file_.read_some(buffer_);
        if (!got) {
            error_ = got.error();
            return {};
        }
        return {buffer_.data(), *got};
    }

    // The errno of a failed read, 0 when none failed.
    int error() const { return error_; }

private:
    const OpenFile& file_;
    int error_ = 0;
    std::array<char, 64 * 1024> buffer_{};
};

Result<std::optional<Export>> read_tree(Result<std::optional<ValueTree>> tree) {
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (!*tree) return std::optional<Export>();
    auto exported = read_export_table(std::move(**tree));
    if (!exported) return std::unexpected(std::move(exported.error()));
    return std::optional<Export>(std::move(*exported));
}

}  // namespace

Result<std::optional<Export>> load_saved_variables(std::string_view bytes, const SandboxLimits& limits) {
    return read_tree(run_saved_variables_chunk(bytes, limits));
}

Result<std::optional<Export>> load_saved_variables_file(const std::filesystem::path& path,
                                                        const SandboxLimits& limits) {
    auto opened = open_regular_file(path);
    if (!opened) {
        switch (opened.error().why) {
            case NotOpened::Why::missing:
            case NotOpened::Why::error: return std::unexpected(CoreError::io_errno(path, opened.error().error));
            case NotOpened::Why::directory: return std::unexpected(CoreError::io_errno(path, EISDIR));
            case NotOpened::Why::not_regular:
                return std::unexpected(CoreError::io_errno(path, EINVAL, "not a regular file"));
        }
    }
    // The interpreter keeps at least the file's text, so a file past its memory limit can only
    // fail, and only after every byte of it has been read and lexed: refuse it before reading.
    if (opened->size > limits.memory_bytes) {
        return std::unexpected(CoreError::saved_variables(
            fmt::format("the file holds {} bytes, more than the interpreter's memory limit of {} bytes",
                        opened->size, limits.memory_bytes)));
    }
    auto pieces = std::make_unique<FilePieces>(opened->file);
    auto tree = run_saved_variables_chunk(*pieces, limits);
    // A failed read ends the chunk early, which may well still run: the read's error wins.
    if (pieces->error() != 0) return std::unexpected(CoreError::io_errno(path, pieces->error()));
    return read_tree(std::move(tree));
}

}  // namespace qv::core
