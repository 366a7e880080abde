/*
 * Updater is built through create, which refuses a non-https endpoint, a malformed key setting or
 * a malformed running version before anything is fetched. check fetches the manifest and yields a
 * release only when it is well formed, newer than the running version and served from an https
 * address. download then fetches that release's package and returns it only after the minisign
 * checks pass. Both use one HTTP client made with the settings' timeouts and CA file.
 */
#include "updates/updater.h"

#include <algorithm>

#include <fmt/format.h>

#include "updates/manifest.h"
#include "updates/trusted_comment.h"

namespace qv::app {

namespace {

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b); });
}

// Bytes below 0x20 and DEL count; bytes of 0x80 and above, as in UTF-8 text, pass.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

// The size a limit is shown with: whole MiB where it is one.
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = 1024 * 1024;
    // 8388608 bytes show as "8 MiB", 1000000 as "1000000 bytes".
    return bytes % mib == 0 ? fmt::format("{} MiB", bytes / mib) : fmt::format("{} bytes", bytes);
}

}  // namespace

Updater::Updater(const UpdaterSettings& config, PublicKey public_key, SemanticVersion running)
    : settings(config),
      key(public_key),
      current(std::move(running)),
      client(core::HttpClient::create({.request_timeout = settings.request_timeout,
                                       .connect_timeout = settings.connect_timeout,
                                       .ca_file = settings.ca_file})) {}

std::expected<Updater, std::string> Updater::create(const UpdaterSettings& settings) {
    if (!is_https(settings.endpoint))
        return std::unexpected(fmt::format("the update endpoint \"{}\" is not an https address", settings.endpoint));
    auto key = parse_public_key_setting(settings.public_key);
    if (!key) return std::unexpected(key.error());
    auto current = parse_semantic_version(settings.current_version);
    if (!current) return std::unexpected(fmt::format("the program's version {}", current.error()));
    return Updater(settings, *key, std::move(*current));
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
    auto response = client.get({.url = settings.endpoint,
                                .headers = {{"Accept", "application/json"}},
                                .https_only = true,
                                .body_limit = settings.manifest_limit,
                                .on_chunk = {}});
    if (!response) return std::unexpected(fmt::format("couldn't fetch the release manifest: {}", response.error()));
    // 204 No Content means no release, as a blank body does in parse_manifest.
    if (response->status == 204) return std::nullopt;
    // The status is checked before the body flags, so a failing status is reported even when its
    // body was too large or broke off.
    if (response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("the release manifest answered with HTTP status {}", response->status));
    if (response->body_over_limit)
        return std::unexpected(fmt::format("the release manifest is larger than {}", size_text(settings.manifest_limit)));
    if (response->body_error)
        return std::unexpected(fmt::format("couldn't read the release manifest: {}", *response->body_error));

    auto release = parse_manifest(response->body, current_platform());
    if (!release) return std::unexpected(release.error());
    // A blank manifest body yields no release rather than an error.
    if (!*release) return std::nullopt;
    // The version is shown in the tray and the page: refuse what could not be shown as it is.
    const std::string& version = (*release)->version;
    if (has_control_character(version)) return std::unexpected("the release's version holds a control character");
    const auto offered = parse_semantic_version(version);
    if (!offered) return std::unexpected(fmt::format("the release's version {}", offered.error()));
    // An equal or older version counts as no release, so a manifest still serving the running
    // version never leads to an install.
    if (*offered <= current) return std::nullopt;
    // The package address is checked only for a newer release; an older release with a plain http
    // address is simply no release.
    if (!is_https((*release)->url))
        return std::unexpected(fmt::format("the package address \"{}\" is not an https address", (*release)->url));
    return release;
}

std::expected<VerifiedPackage, std::string> Updater::download(const Release& release, const ChunkProgress& progress) const {
    // Each chunk the client receives is passed on to `progress` as its size and the total when
    // known.
    auto response = client.get(
        {.url = release.url,
         .headers = {{"Accept", "application/octet-stream"}},
         .https_only = true,
         .body_limit = static_cast<std::size_t>(settings.package_limit),
         .on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) { progress(chunk.size(), total); }});
    if (!response) return std::unexpected(fmt::format("couldn't download the package: {}", response.error()));
    if (response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("the package download answered with HTTP status {}", response->status));
    if (response->body_over_limit)
        return std::unexpected(fmt::format("the package is larger than the limit of {}", size_text(settings.package_limit)));
    if (response->body_error) return std::unexpected(fmt::format("the package download broke off: {}", *response->body_error));

    // The manifest is not signed: the trusted comment has to name the entry that was read, or a
    // genuine package of another platform would install here and never start again.
    auto comment = verify_package(key, {.package = response->body,
                                        .signature_file = release.signature,
                                        .signed_version = settings.require_signed_version
                                                              ? std::optional<std::string_view>(release.version)
                                                              : std::nullopt,
                                        .signed_platform = current_platform()});
    if (!comment) return std::unexpected(fmt::format("the package was refused: {}", comment.error()));
    // The body is moved into the result only after every signature check has passed.
    VerifiedPackage verified{.bytes = std::move(response->body), .notes = std::nullopt};
    // Notes are kept only when the trusted comment names their digest; otherwise the package is
    // still returned, without notes.
    if (release.notes && signs_notes(*comment, *release.notes)) verified.notes = release.notes;
    return verified;
}

}  // namespace qv::app
