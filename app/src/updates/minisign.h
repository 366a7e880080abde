#pragma once
// Checking a package against a minisign signature with libsodium. The formats, as the minisign
// tool writes them:
//
//   public key file   "untrusted comment: …" line, then the Base64 of 42 bytes:
//                     "Ed" (the algorithm), the 8-byte key id, the 32-byte Ed25519 public key
//   signature file    "untrusted comment: …" line;
//                     the Base64 of 74 bytes: "ED" (Ed25519 over the BLAKE2b-512 hash of the
//                     file) or "Ed" (legacy: Ed25519 over the file itself), the 8-byte key id,
//                     the 64-byte signature;
//                     "trusted comment: " followed by the comment text;
//                     the Base64 of the 64-byte global signature over the 64 signature bytes
//                     followed by the comment text.
//
// The program's key setting is the Base64 of the whole public key file (152 characters).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::app {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key from the program's setting, or which part of it is malformed.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_key_file);

struct VerifyRequest {
    std::string_view package;
    std::string_view signature_file;
    // When set, the trusted comment must hold a field "version:X" with exactly this X, and no
    // version field naming anything else (updates/trusted_comment.h).
    std::optional<std::string_view> signed_version;
    // The same for "platform:X".
    std::optional<std::string_view> signed_platform = std::nullopt;
};

// The trusted comment's text, which the signature vouches for, when every check passes; else
// the text of the check that failed.
std::expected<std::string, std::string> verify_package(const PublicKey& key, const VerifyRequest& request);

}  // namespace qv::app
