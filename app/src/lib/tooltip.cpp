#include "lib/tooltip.h"

#include <fmt/format.h>

#include <qv/text.h>

namespace qv::app {

std::string tray_tooltip_text(const core::Status& status) {
    constexpr std::string_view prefix = "Quorvantile: ";
    // The last problem quotes outside text (a path, a site's message); the tray host takes only
    // valid UTF-8, and a control character has no business in a tooltip.
    if (status.error) return fmt::format("{}{}", prefix, core::printable_text(*status.error));
    if (!status.signed_in) return fmt::format("{}not signed in", prefix);
    if (status.installs.empty()) return fmt::format("{}game not found", prefix);
    // The price detail follows the last download alone: a download that listed no markets still
    // reads "prices for 0 market(s)".
    if (status.last_download) return fmt::format("{}prices for {} market(s)", prefix, status.markets.size());
    return fmt::format("{}waiting for prices", prefix);
}

}  // namespace qv::app
