#pragma once
// The custom URI scheme our page is served from (qv://localhost/...): registered as secure and
// CORS-enabled, answered from the embedded page files.

#include <span>
#include <string_view>

#include <webkit2/webkit2.h>

#include "config/config.h"

namespace qv::app::shell {

// The table and the policy must outlive the context (they are the configuration's, which lives
// as long as the process).
void register_page_scheme(WebKitWebContext* context, std::span<const config::PageFile> files,
                          std::string_view content_security_policy);

}  // namespace qv::app::shell
