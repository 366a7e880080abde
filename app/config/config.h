#pragma once
// The program's fixed configuration: identity, the one window, the page's security policy and
// files, the icons and the updater's settings. Compiled in, never read from a file at run time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/semantic_version.h"

namespace qv::app::config {

struct Identity {
    std::string product_name;
    std::string version_text;
    SemanticVersion version;
    std::string identifier;
    std::string description;
    std::string package_name;
    std::vector<std::string> authors;
};

enum class Theme { Desktop, Light, Dark };

struct WindowSettings {
    std::string label;
    std::string page;  // a path of the page-file table, without its leading "/"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool visible = false;
    bool centered = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorated = true;
    bool shadow = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    Theme theme = Theme::Desktop;
};

// One embedded page file: its path ("/index.html") and its bytes as a brotli stream.
struct PageFile {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0;  // bytes once decompressed
};

struct Icons {
    // 32 × 32, RGBA, 8 bits a channel, rows top to bottom: 4,096 bytes.
    std::span<const std::uint8_t> window_rgba;
    int window_width = 0;
    int window_height = 0;
    // The tray's mark, a 64 × 64 RGBA PNG, decoded by the program at setup.
    std::span<const std::uint8_t> tray_png;
};

struct Updater {
    std::vector<std::string> endpoints;
    std::string public_key;  // Base64 of a minisign public-key file
    bool require_signed_version = true;
};

struct Config {
    Identity identity;
    std::vector<WindowSettings> windows;
    std::string_view content_security_policy;
    std::span<const PageFile> page_files;
    Icons icons;
    Updater updater;
};

// Builds the configuration; fails only when the compiled-in version text is not a semantic
// version, which a build setting can cause.
std::expected<Config, std::string> build();

}  // namespace qv::app::config
