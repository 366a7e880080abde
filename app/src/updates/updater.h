#pragma once
// The updater facility: the release manifest, the package download and its signature check, on
// the core's HTTP agent. Every error is a display text that says which step failed; the caller
// puts "Couldn't check for updates: " before it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <qv/http.h>

#include "config/semantic_version.h"
#include "updates/minisign.h"
#include "updates/updates.h"

namespace qv::app {

// Called once per received piece of the package, before it is kept: its length and the
// announced length of the whole.
using ChunkProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

struct VerifiedPackage {
    std::string bytes;
    // The release's notes when the trusted comment covers them; none otherwise, so that
    // nobody but the release's signer puts words into the program's banner.
    std::optional<std::string> notes;
};

class Updater {
public:
    // Refuses an endpoint that is not https, a malformed public key and a running version that is
    // not a semantic version.
    static std::expected<Updater, std::string> create(const UpdaterSettings& settings);

    // The newer release of this platform, none when there is no newer one (or the endpoint
    // answers 204 or an empty body), or the error.
    std::expected<std::optional<Release>, std::string> check() const;

    // The package, after its signature verified for this release's version (when required) and
    // for this platform, with the notes only when the signature vouches for them too.
    std::expected<VerifiedPackage, std::string> download(const Release& release, const ChunkProgress& progress) const;

private:
    Updater(const UpdaterSettings& config, PublicKey public_key, SemanticVersion running);

    UpdaterSettings settings;
    PublicKey key;
    SemanticVersion current;
    core::HttpClient client;
};

}  // namespace qv::app
