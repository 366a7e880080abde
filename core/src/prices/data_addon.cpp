/*
 * Installs the generated addon into one AddOns directory: it creates the folder, writes the fixed
 * .toc and the given Data.lua through write_if_changed, and reports Installed for a folder that
 * was not there before, Updated when either file changed, and Unchanged otherwise.
 */
#include "prices/data_addon.h"

#include "fs/write_if_changed.h"

namespace qv::core {
namespace {

constexpr std::string_view toc_text =
    "## Interface: 16001\n"
    "## Title: Quorvantile Data\n"
    "## Notes: Network prices for Quorvantile. The Quorvantile app keeps this up to date.\n"
    "## Author: tavik\n"
    "## Version: app\n"
    "\n"
    "Data.lua\n";
// Holds the text to the 175 bytes that data_addon_toc's declaration promises.
static_assert(toc_text.size() == 175);

}  // namespace

std::string_view data_addon_toc() { return toc_text; }

Result<AddonWrite> install_data_addon(const std::filesystem::path& addons_dir, std::string_view data_lua) {
    const auto folder = addons_dir / data_addon_folder;
    std::error_code ec;
    // Someone pointed the folder elsewhere on purpose (a shared copy, a development checkout):
    // never write through it, dangling or not.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, ec))) return AddonWrite::Unchanged;
    // Read before create_directories, because afterwards the folder always exists and a fresh
    // install could not be told apart from an update.
    const bool existed = std::filesystem::is_directory(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(CoreError::io(folder, ec));

    auto toc = write_if_changed(folder / "Quorvantile_Data.toc", toc_text);
    if (!toc) return std::unexpected(toc.error());
    auto data = write_if_changed(folder / "Data.lua", data_lua);
    if (!data) return std::unexpected(data.error());
    if (!existed) return AddonWrite::Installed;
    return *toc || *data ? AddonWrite::Updated : AddonWrite::Unchanged;
}

}  // namespace qv::core
