/*
 * Checks minisign signatures with libsodium: parse_public_key_setting turns the Base64 setting
 * into a key id and an Ed25519 key, and verify_package checks a package and its signature file
 * against that key. The package signature is checked first, then the global signature that binds
 * the trusted comment to those 64 signature bytes, and only then are the version and platform
 * fields read from the comment. Both entry points initialise libsodium before any other call into
 * it.
 */
#include "updates/minisign.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include <qv/error.h>

#include "updates/trusted_comment.h"

namespace qv::app {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// call_once runs the initialisation a single time even when several threads verify at once; a
// failing sodium_init ends the process, since no signature could be checked without it.
void init_sodium_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) core::fatal("libsodium could not be initialised");
    });
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Four Base64 characters decode to at most three bytes, plus three bytes of slack for a last
    // partial group: 56 characters give room for 45 bytes, enough for the 42-byte key record.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Decoding stops at the first character it cannot use and reports where through `end`, so
    // requiring `end` to reach the text's end refuses trailing or stray characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The lines of a file as minisign writes them: "\n" line ends, the last one optional.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A CR before the LF is dropped, so a file saved with CRLF line ends splits into the same
        // lines.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Without a final newline the last line is kept and the loop ends; with one, the text
        // becomes empty and no empty line is added, so "a\nb\n" gives two lines.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// As minisign shows a key id: the eight bytes as one little-endian number in hex.
std::string key_id_text(std::span<const std::uint8_t> id) {
    std::string text;
    // Walking the bytes from last to first prints the little-endian number most significant byte
    // first: bytes 01 02 … 08 show as "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
    return text;
}

bool verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
            const std::array<std::uint8_t, 32>& key) {
    // libsodium returns 0 only when the detached 64-byte signature verifies; the span's size is
    // not checked here, and both callers pass exactly 64 bytes.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_key_file) {
    init_sodium_once();
    const auto file = decode_base64(base64_key_file);
    if (!file) return std::unexpected("the public key setting is not Base64");
    // The decoded file is read as text and must be exactly two lines, the comment and the key
    // record; a trailing newline is accepted, any further line is refused.
    const auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected("the public key setting is not a minisign public key file");
    const auto record = decode_base64(lines[1]);
    if (!record || record->size() != 42) return std::unexpected("the public key record is not 42 bytes of Base64");
    if ((*record)[0] != 'E' || (*record)[1] != 'd')
        return std::unexpected("the public key is not an Ed25519 minisign key");
    PublicKey key;
    // The record is "Ed", then bytes 2 to 9 as the key id and bytes 10 to 41 as the key; the
    // 42-byte check above keeps both copies in range.
    std::copy_n(record->begin() + 2, 8, key.key_id.begin());
    std::copy_n(record->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<std::string, std::string> verify_package(const PublicKey& key, const VerifyRequest& request) {
    init_sodium_once();
    const auto lines = split_lines(request.signature_file);
    // The lines must come in order: untrusted comment, signature record, trusted comment, global
    // signature.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::unexpected("the signature is not a minisign signature file");
    const auto signature = decode_base64(lines[1]);
    if (!signature || signature->size() != 74) return std::unexpected("the signature is not 74 bytes of Base64");
    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return std::unexpected("the trusted comment's signature is not 64 bytes of Base64");

    // The algorithm tag is compared case by case: "ED" means the package was signed through its
    // hash, "Ed" means the package itself was signed.
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
    if (!prehashed && !legacy) return std::unexpected("the signature uses an unknown algorithm");

    // The key id is compared before any cryptography, so a file signed with another key gets a
    // message naming both ids instead of a bare verification failure.
    const std::span<const std::uint8_t> id(signature->data() + 2, 8);
    if (!std::equal(id.begin(), id.end(), key.key_id.begin()))
        return std::unexpected(fmt::format("the signature was made with another key (key id {}, expected {})",
                                           key_id_text(id), key_id_text(key.key_id)));

    const std::span<const std::uint8_t> package_signature(signature->data() + 10, 64);
    bool package_ok = false;
    if (prehashed) {
        // crypto_generichash_BYTES_MAX is 64, so this is the unkeyed BLAKE2b-512 hash that the
        // "ED" form signs.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        const auto package = bytes_of(request.package);
        crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
        package_ok = verify(package_signature, hash, key.key);
    } else {
        package_ok = verify(package_signature, bytes_of(request.package), key.key);
    }
    if (!package_ok) return std::unexpected("the package's signature does not verify");

    // The comment starts after "trusted comment: " including its one space; that exact text,
    // appended to the 64 package signature bytes, is what the global signature covers.
    const std::string_view comment = lines[2].substr(trusted_prefix.size());
    std::vector<std::uint8_t> signed_comment(package_signature.begin(), package_signature.end());
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!verify(*global, signed_comment, key.key))
        return std::unexpected("the trusted comment's signature does not verify");

    // The fields are compared only after both signatures have verified, so the values checked are
    // ones the key vouches for.
    if (request.signed_version)
        if (auto named = require_signed_field(comment, "version", *request.signed_version); !named)
            return std::unexpected(named.error());
    if (request.signed_platform)
        if (auto named = require_signed_field(comment, "platform", *request.signed_platform); !named)
            return std::unexpected(named.error());
    // Returned as an owned string, so the caller can read further fields, such as the notes
    // digest, after the request's views are gone.
    return std::string(comment);
}

}  // namespace qv::app
