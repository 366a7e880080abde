/*
 * Assembles the program's one Config from compiled-in build settings and embedded bytes. The
 * version text is parsed first, and its error is the only failure returned. The rest fills the
 * identity, a single window "main" and the trimmed security policy, then the page-file table, the
 * icons and one update endpoint. The policy view and the spans point at the compiled-in bytes
 * rather than holding copies, so Config never owns them.
 */
#include "config/config.h"

#include "config/build_settings.h"
#include "config/embedded.h"

namespace qv::app::config {

std::expected<Config, std::string> build() {
    // Parsed before anything is filled in, so a bad version text returns its parser's message
    // unchanged and no partial Config escapes.
    auto version = parse_semantic_version(version_text);
    if (!version) return std::unexpected(version.error());

    Config config;
    config.identity = Identity{
        .product_name = std::string(product_name),
        .version_text = std::string(version_text),
        .version = std::move(*version),
        .identifier = std::string(identifier),
        .description = "Quorvantile desktop app",
        .package_name = "quorvantile-app",
        .authors = {},
    };

    // The window starts hidden; its page must match a page-file path without the leading "/", here
    // "/index.html".
    WindowSettings main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Quorvantile";
    main.width = 760;
    main.height = 640;
    main.min_width = 600;
    main.min_height = 420;
    main.visible = false;
    main.centered = false;
    config.windows.push_back(std::move(main));

    const auto& policy = embedded::content_security_policy;
    // The embedded policy is a byte span; this reinterprets it as characters without copying, so
    // the view stays tied to the embedded data.
    std::string_view policy_text(reinterpret_cast<const char*>(policy.data()), policy.size());
    // An editor's final newline would end the header early.
    while (policy_text.ends_with('\n') || policy_text.ends_with('\r')) policy_text.remove_suffix(1);
    config.content_security_policy = policy_text;
    config.page_files = embedded::page_files;
    // The 32 × 32 here must agree with the 4,096-byte RGBA buffer the header describes (32 × 32 ×
    // 4).
    config.icons = Icons{
        .window_rgba = embedded::window_icon_rgba,
        .window_width = 32,
        .window_height = 32,
        .tray_png = embedded::tray_icon_png,
    };
    config.updater = Updater{
        .endpoints = {std::string(update_endpoint)},
        .public_key = std::string(update_public_key),
        .require_signed_version = update_require_signed_version,
    };
    return config;
}

}  // namespace qv::app::config
