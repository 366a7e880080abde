/*
 * Builds the shared fixtures for the updater tests. It provides two process-wide signing keys, a
 * manifest JSON builder, signatures carrying the trusted comment the updater expects, and the
 * ReleaseWorld. The constructor registers the caller's routes, starts the HTTPS host, and then
 * builds an Updates pointed at it. The Updates has a ready hook that records what the app had done
 * when the hook ran.
 */
#include "support/release_world.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace qv::test {

const SigningKey& release_key() {
    // This function-local static runs minisign once, on the first call, and is reused for the rest
    // of the test binary.
    static const SigningKey key;
    return key;
}

const SigningKey& other_key() {
    static const SigningKey key;
    return key;
}

std::string manifest_json(const ManifestFields& options) {
    nlohmann::json json;
    json["version"] = options.version;
    json["notes"] = options.notes ? nlohmann::json(*options.notes) : nlohmann::json(nullptr);
    json["platforms"]["linux-x86_64"] = {{"url", options.url}, {"signature", options.signature}};
    // The aarch64 entry points to another URL and carries no valid signature, so only the x86_64
    // entry can lead to a package that verifies.
    json["platforms"]["linux-aarch64"] = {{"url", options.url + "-arm"}, {"signature", "not for us"}};
    return json.dump();
}

std::string notes_field(const std::string& notes) {
    std::array<unsigned char, 32> digest{};
    // This is unkeyed BLAKE2b with a 32-byte output, written as two lowercase hex digits per byte,
    // which gives 64 hex digits after the prefix.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(notes.data()), notes.size(),
                       nullptr, 0);
    std::string field = "notes-blake2b:";
    for (const unsigned char byte : digest) field += fmt::format("{:02x}", byte);
    return field;
}

std::string signature_for(const std::string& package, const std::string& version) {
    // The trusted comment is a set of tab-separated fields. Its notes digest is fixed to "Faster
    // uploads", which is ManifestFields' default notes.
    return release_key().sign(package, "timestamp:1765000000\tfile:quorvantile\tversion:" + version +
                                           "\tplatform:linux-x86_64\t" + notes_field("Faster uploads"));
}

ReleaseWorld::ReleaseWorld(const std::function<void(ReleaseWorld&, httplib::Server&)>& routes,
                           const std::function<void(app::UpdaterSettings&)>& adjust) {
    // Routes must be added before start, because the server's thread begins serving as soon as it
    // starts.
    routes(*this, server.routes());
    server.start();
    auto s = settings();
    if (adjust) adjust(s);
    updates = std::make_shared<app::Updates>(std::move(s));
    // The hook records its call count, how many events had already been emitted, and whether the
    // update was already marked ready when it ran.
    updates->on_ready = [this](app::App&, const app::UpdateInfo&) {
        ++hooks;
        events_before_hook = app.events().size();
        ready_when_hook_ran = app::ready_update_info(*updates).has_value();
    };
    app.manage(updates);
}

app::UpdaterSettings ReleaseWorld::settings() const {
    app::UpdaterSettings s;
    s.endpoint = server.url("/app/latest.json");
    s.public_key = release_key().setting();
    s.current_version = running_version;
    s.ca_file = server.ca_file();
    // These generous timeouts keep a slow test machine from being read as a network failure.
    s.request_timeout = std::chrono::seconds(30);
    s.connect_timeout = std::chrono::seconds(10);
    return s;
}

void serve_release(httplib::Server& routes, const std::string& manifest, const std::string& package) {
    routes.Get("/app/latest.json", [manifest](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest, "application/json");
    });
    routes.Get("/pkg", [package](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/octet-stream");
    });
}

}  // namespace qv::test
