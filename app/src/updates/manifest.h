#pragma once
// The release manifest at the update endpoint, a JSON object:
//
//   {
//     "version": "0.2.1",                      a semantic version
//     "notes": "What changed",                 optional; a string or null
//     "platforms": {
//       "linux-x86_64": {                      one entry per platform; others are skipped
//         "url": "https://…/quorvantile",      the package
//         "signature": "untrusted comment: …"  the minisign signature file's text
//       }
//     }
//   }
//
// Keys the manifest does not know are skipped. An empty body means there is no release. The
// manifest is not signed: the signature's trusted comment vouches for the version, the platform
// and the notes (updates/trusted_comment.h).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updates/updates.h"

namespace qv::app {

// The platform entry this build reads, such as "linux-x86_64".
std::string_view current_platform();

// The release of the platform, or none for an empty body, or what is wrong with the manifest.
// Only the fields' types are checked here; the version's form is the check's business.
std::expected<std::optional<Release>, std::string> parse_manifest(std::string_view body, std::string_view platform);

}  // namespace qv::app
