#pragma once
// The fields a release's signature vouches for. A minisign trusted comment is one line of text
// signed together with the package's signature; our releases (tools/release/cut-release) write
// space- or tab-separated fields "name:value" there:
//
//   version:<the manifest's version>      the package is this release
//   platform:<the manifest's entry>       the package runs on this platform, e.g. linux-x86_64
//   notes-blake2b:<64 lowercase hex>      BLAKE2b with a 32-byte digest of the notes' UTF-8
//                                         bytes, as the manifest's "notes" string holds them;
//                                         absent when the release has no notes
//   file:<the package's name>, timestamp:… and any other field: not read here
//
// The manifest itself is not signed, so everything it says that the user sees or the install
// depends on must be named here.

#include <expected>
#include <string>
#include <string_view>

namespace qv::app {

// Nothing when the comment names `field` ("version", "platform") at least once and always as
// `expected`, else a text that says what the signature names instead ("the signature was made
// for platform linux-aarch64, not linux-x86_64"). Two different claims are refused rather than
// one of them picked.
std::expected<void, std::string> require_signed_field(std::string_view comment, std::string_view field,
                                                      std::string_view expected);

// The notes-blake2b value of these notes.
std::string notes_digest(std::string_view notes);

// Whether the comment vouches for exactly these notes.
bool signs_notes(std::string_view comment, std::string_view notes);

}  // namespace qv::app
