/*
 * Hands a URI to the desktop's default handler through GIO, turning a failure into the GError
 * message or a generic text.
 */
#include "shell/opener.h"

#include <gio/gio.h>

namespace qv::app::shell {

std::expected<void, std::string> open_in_browser(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = error ? error->message : "no application opens " + url;
    g_clear_error(&error);
    return std::unexpected(text);
}

}  // namespace qv::app::shell
