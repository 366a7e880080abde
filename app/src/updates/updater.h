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

#include "updates/minisign.h"
#include "updates/semver.h"
#include "updates/updates.h"

namespace qv::app {

// Called once per received piece of the package, before it is kept: its length and the
// announced length of the whole.
using ChunkProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
public:
    // Refuses an endpoint that is not https, a malformed public key and a running version that is
    // not a semantic version.
    static std::expected<Updater, std::string> create(const UpdaterSettings& settings);

    // The newer release of this platform, none when there is no newer one (or the endpoint
    // answers 204 or an empty body), or the error.
    std::expected<std::optional<Release>, std::string> check() const;

    // The package, after its signature verified.
    std::expected<std::string, std::string> download(const Release& release, const ChunkProgress& progress) const;

private:
    Updater(const UpdaterSettings& config, PublicKey public_key, SemVer running);

    UpdaterSettings settings;
    PublicKey key;
    SemVer current;
    core::HttpClient client;
};

}  // namespace qv::app
