#pragma once
// Reading one account's saved-variables file of the companion addon.

#include <filesystem>
#include <optional>
#include <string_view>

#include <qv/error.h>
#include "savedvars/lua_sandbox.h"
#include "savedvars/scan_record.h"

namespace qv::core {

// None when the file holds no QuorvantileExport (nil or never assigned). An unreadable file is an
// Io error with the path; everything else is what load_saved_variables gives.
Result<std::optional<Export>> load_saved_variables_file(const std::filesystem::path& path,
                                                        const SandboxLimits& limits = {});

// Runs the bytes in the sandbox (a fresh interpreter each call) and reads the export. Every
// failure is a SavedVariables error; no partial result.
Result<std::optional<Export>> load_saved_variables(std::string_view bytes, const SandboxLimits& limits = {});

}  // namespace qv::core
