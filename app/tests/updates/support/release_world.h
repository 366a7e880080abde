#pragma once
// One updater under test: a FakeApp with its Updates, a loopback HTTPS release host, a throwaway
// signing key, and helpers to publish a manifest and a package on the host.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/fake_app.h"
#include "support/signing.h"
#include "support/tls_server.h"
#include "updates/updates.h"

namespace qv::test {

inline constexpr const char* running_version = "0.2.0-beta.1";

// The same key for the whole test binary (and one more, for the wrong-key case).
const SigningKey& release_key();
const SigningKey& other_key();

struct ManifestFields {
    std::string version = "0.2.1";
    std::optional<std::string> notes = "Faster uploads";
    std::string url;        // the package's address
    std::string signature;  // the signature file's text
};
std::string manifest_json(const ManifestFields& options);

// The trusted comment's notes field for these notes, "notes-blake2b:<hex>", computed here with
// libsodium's BLAKE2b at a 32-byte digest.
std::string notes_field(const std::string& notes);

// The signature file of the package as a release of version X for this platform with the notes
// "Faster uploads", signed by the release key.
std::string signature_for(const std::string& package, const std::string& version);

class ReleaseWorld {
public:
    // `routes` adds the host's routes before it starts (with the world, for its urls).
    explicit ReleaseWorld(const std::function<void(ReleaseWorld&, httplib::Server&)>& routes,
                          const std::function<void(app::UpdaterSettings&)>& adjust = {});

    // The app first: members go in reverse order, so the server and its handler threads, which
    // read the app's events, stop before the app goes.
    app::test::FakeApp app{app::test::without_shell};
    LoopbackServer server;
    std::shared_ptr<app::Updates> updates;
    int hook_calls() const { return hooks; }
    std::optional<std::size_t> events_before_hook;  // what had been emitted when the hook ran
    bool ready_when_hook_ran = false;

    app::UpdaterSettings settings() const;

private:
    int hooks = 0;
};

// Routes: the manifest at "/app/latest.json" and the package at "/pkg", served whole.
void serve_release(httplib::Server& routes, const std::string& manifest, const std::string& package);

}  // namespace qv::test
