#pragma once
// The JSON form in which a Status leaves the program: the payload of the event "status" and the
// answer of the command `status`. Compact, keys in a fixed order, every key present (null for an
// absent value).

#include <expected>
#include <string>

#include <qv/core.h>

namespace qv::app {

// The one failure of the writers: a path (an entry of `paths`, an installation's `path`) that is
// not valid UTF-8. The whole output fails with it.
inline constexpr std::string_view invalid_path_text = "path contains invalid UTF-8 characters";

std::expected<std::string, std::string> serialize_status(const core::Status& status);
std::expected<std::string, std::string> serialize_status_install(const core::StatusInstall& install);
std::string serialize_status_upload(const core::StatusUpload& upload);
std::string serialize_status_market(const core::StatusMarket& market);
std::string serialize_status_activity(const core::StatusActivity& activity);
std::string serialize_sign_in_prompt(const core::SignInPrompt& prompt);

}  // namespace qv::app
