#pragma once

#include <string>

#include <qv/core.h>

namespace qv::app {

// The tray icon's tooltip for a Status: "Quorvantile: " and the first detail that applies (the
// last problem, sign-in, installations, prices), always valid UTF-8 without control characters.
std::string tray_tooltip_text(const core::Status& status);

}  // namespace qv::app
