// check_and_download against a real HTTPS host and real minisign signatures.
#include <array>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/release_world.h"
#include "updates/updates.h"

namespace {

using namespace qv::test;
using qv::app::UpdaterSettings;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The bytes every signed case serves at /pkg, and the bytes a ready update must hold afterwards.
const std::string package = std::string(5000, 'q') + "the new program";

// A manifest for 0.2.1 whose package is `package` at /pkg, signed as given.
ManifestFields release_at(const ReleaseWorld& w, std::string signature) {
    // The package URL is on the world's own https server, so manifest and package come from one
    // host.
    return {.version = "0.2.1", .notes = "Faster uploads", .url = w.server.url("/pkg"), .signature = std::move(signature)};
}

// routes installs handlers on the world's server. adjust, when set, changes the updater settings
// before the check.
struct CheckCase {
    const char* name;
    std::function<void(ReleaseWorld&, httplib::Server&)> routes;
    std::function<void(UpdaterSettings&)> adjust;
    // Empty: no newer release. "ok": the release 0.2.1 is ready. Else a part of the error text.
    std::string expect;
};

// The signature the "ok" cases expect: the package signed for version 0.2.1.
std::string good_signature() { return signature_for(package, "0.2.1"); }

// A plain-http host that every https-only refusal must leave untouched. Never destroyed: the
// case table refers to it for the whole run.
LoopbackServer& plain_host() {
    // The lambda runs once, and static initialisation makes that thread-safe. Every path answers
    // with "{}", so a request that got through would succeed, and only requested() would reveal
    // it.
    static LoopbackServer* host = [] {
        auto* h = new LoopbackServer(LoopbackServer::Scheme::Http);
        h->routes().Get("/.*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
        h->start();
        return h;
    }();
    return *host;
}

const std::array<CheckCase, 27>& check_cases() {
    // A static reference can be used inside the capture-less case lambdas without capturing it.
    static LoopbackServer& plain = plain_host();
    // The status is always set, but an empty body sends no content at all, as the 204 case needs.
    auto manifest_only = [](std::string body, int status = 200) {
        return [body, status](ReleaseWorld&, httplib::Server& r) {
            r.Get("/app/latest.json", [body, status](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                if (!body.empty()) res.set_content(body, "application/json");
            });
        };
    };
    // The package URL points at port 1 and the signature is "x". These cases can only give their
    // expected results if the outcome is decided from the version alone.
    auto version_only = [&](std::string version) {
        return manifest_only(manifest_json({.version = version, .notes = {}, .url = "https://127.0.0.1:1/pkg", .signature = "x"}));
    };
    // sign runs while the world installs its routes, and change then edits the manifest fields
    // before they are served.
    auto signed_with = [](std::function<std::string()> sign, std::function<void(ManifestFields&)> change = {}) {
        return [sign, change](ReleaseWorld& w, httplib::Server& r) {
            ManifestFields options = release_at(w, sign());
            if (change) change(options);
            serve_release(r, manifest_json(options), package);
        };
    };
    // 13 is the length of "version:0.2.1". Only the version in the signed comment changes, so the
    // comment's signature fails while the package's still verifies.
    auto tampered_comment = [] {
        std::string s = good_signature();
        const auto at = s.find("version:0.2.1");
        return s.replace(at, 13, "version:0.2.9");
    };
    // Changes the character 20 positions into the second line, always to a different letter, since
    // 'A' becomes 'B' and anything else becomes 'A'.
    auto flipped_package_signature = [] {
        std::string s = good_signature();
        const auto line = s.find('\n') + 1;
        s[line + 20] = s[line + 20] == 'A' ? 'B' : 'A';
        return s;
    };
    // expect "" means no newer release and "ok" means 0.2.1. "ok-0.2.0" means the release after
    // "ok-", and any other value is part of the error text.
    static const std::array<CheckCase, 27> cases = {{
        {"same version", version_only(running_version), {}, ""},
        {"older version", version_only("0.1.9"), {}, ""},
        {"older pre-release of the same version", version_only("0.2.0-alpha.3"), {}, ""},
        {"build metadata only", version_only("0.2.0-beta.1+20261216"), {}, ""},
        {"204 no content", manifest_only("", 204), {}, ""},
        {"empty body", manifest_only("  \n", 200), {}, ""},
        {"the release of our pre-release", signed_with([] { return signature_for(package, "0.2.0"); },
                                                       [](ManifestFields& s) { s.version = "0.2.0"; }),
         {}, "ok-0.2.0"},
        {"newer release", signed_with(good_signature), {}, "ok"},
        {"legacy signature",
         signed_with([] {
             // A signature made with sign's extra `true` argument must still be accepted.
             return release_key().sign(package, "version:0.2.1 platform:linux-x86_64 " + notes_field("Faster uploads"), true);
         }),
         {}, "ok"},
        {"version holds a control character", version_only("0.2.1\x1b[2J"), {}, "control character"},
        {"version is not semver", version_only("v0.3"), {}, "is not a semantic version"},
        {"manifest is not JSON", manifest_only("<html>"), {}, "the release manifest is not JSON"},
        {"manifest status 500", manifest_only("oops", 500), {}, "the release manifest answered with HTTP status 500"},
        {"package signed over other bytes", signed_with([] { return signature_for("other bytes", "0.2.1"); }), {},
         "the package's signature does not verify"},
        {"signature altered", signed_with(flipped_package_signature), {}, "the package's signature does not verify"},
        {"signed by another key", signed_with([] { return other_key().sign(package, "version:0.2.1"); }), {},
         "the signature was made with another key"},
        {"trusted comment names another version",
         signed_with([] { return signature_for(package, "0.3.0"); }), {}, "made for version 0.3.0, not 0.2.1"},
        {"trusted comment names no version",
         signed_with([] { return release_key().sign(package, "timestamp:1765000000 file:quorvantile"); }), {},
         "the signature's trusted comment names no version"},
        {"signed for another platform",
         signed_with([] { return release_key().sign(package, "version:0.2.1 platform:linux-aarch64"); }), {},
         "the package was refused: the signature was made for platform linux-aarch64, not linux-x86_64"},
        {"trusted comment names no platform",
         signed_with([] { return release_key().sign(package, "version:0.2.1 file:quorvantile"); }), {},
         "the signature's trusted comment names no platform"},
        {"trusted comment altered after signing", signed_with(tampered_comment), {},
         "the trusted comment's signature does not verify"},
        {"package 404",
         [](ReleaseWorld& w, httplib::Server& r) {
             // /missing answers 404 with an empty body.
             r.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
             // `w` is captured by reference; the world outlives the handlers of its own server.
             r.Get("/app/latest.json", [&w](const httplib::Request&, httplib::Response& res) {
                 ManifestFields options = release_at(w, good_signature());
                 options.url = w.server.url("/missing");
                 res.set_content(manifest_json(options), "application/json");
             });
         },
         {}, "the package download answered with HTTP status 404"},
        {"package address is http",
         signed_with(good_signature, [](ManifestFields& s) { s.url = plain.url("/pkg"); }), {}, "is not an https address"},
        {"http endpoint", manifest_only("{}"),
         [](UpdaterSettings& s) { s.endpoint = plain.url("/app/latest.json"); }, "is not an https address"},
        {"manifest redirected to http",
         [](ReleaseWorld&, httplib::Server& r) {
             // The redirect leads to the plain host. The final check that the plain host received
             // nothing shows the client refuses before following it.
             r.Get("/app/latest.json", [](const httplib::Request&, httplib::Response& res) {
                 res.set_redirect(plain.url("/app/latest.json"));
             });
         },
         {}, "redirected to an address that is not https"},
        {"package redirected within https",
         [](ReleaseWorld& w, httplib::Server& r) {
             // A redirect that stays on the same https host is followed, and the package still
             // verifies.
             r.Get("/moved", [&w](const httplib::Request&, httplib::Response& res) { res.set_redirect(w.server.url("/pkg")); });
             r.Get("/app/latest.json", [&w](const httplib::Request&, httplib::Response& res) {
                 ManifestFields options = release_at(w, good_signature());
                 options.url = w.server.url("/moved");
                 res.set_content(manifest_json(options), "application/json");
             });
             r.Get("/pkg", [](const httplib::Request&, httplib::Response& res) {
                 res.set_content(package, "application/octet-stream");
             });
         },
         {}, "ok"},
        {"package redirected to http",
         [](ReleaseWorld& w, httplib::Server& r) {
             r.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/pkg")); });
             r.Get("/app/latest.json", [&w](const httplib::Request&, httplib::Response& res) {
                 ManifestFields options = release_at(w, good_signature());
                 options.url = w.server.url("/moved");
                 res.set_content(manifest_json(options), "application/json");
             });
         },
         {}, "redirected to an address that is not https"},
    }};
    return cases;
}

// Each case builds a fresh world, so no ready release, events or hook calls carry over between
// cases.
TEST(CheckAndDownload, OutcomesOfTheCheck) {
    for (const auto& c : check_cases()) {
        SCOPED_TRACE(c.name);
        ReleaseWorld world(c.routes, c.adjust);
        const auto outcome = qv::app::check_and_download(world.app);
        const auto updates = world.app.events_named("update");
        if (c.expect.starts_with("ok")) {
            // Trace: "ok" gives "0.2.1", and "ok-0.2.0".substr(3) gives "0.2.0".
            const std::string version = c.expect == "ok" ? "0.2.1" : c.expect.substr(3);
            ASSERT_TRUE(outcome.has_value()) << outcome.error();
            ASSERT_TRUE(outcome->has_value());
            EXPECT_EQ(**outcome, (qv::app::UpdateInfo{version, "Faster uploads"}));
            ASSERT_TRUE(world.updates->ready.has_value());
            EXPECT_EQ(world.updates->ready->bytes, package);
            EXPECT_EQ(world.hook_calls(), 1);
            ASSERT_EQ(updates.size(), 1u);
            // The announcement must be exactly this JSON, in this field order.
            EXPECT_EQ(updates[0].payload, R"({"version":")" + version + R"(","notes":"Faster uploads"})");
            continue;
        }
        if (c.expect.empty()) {
            ASSERT_TRUE(outcome.has_value()) << outcome.error();
            EXPECT_FALSE(outcome->has_value());
        } else {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_THAT(outcome.error(), StartsWith("Couldn't check for updates: "));
            EXPECT_THAT(outcome.error(), HasSubstr(c.expect));
        }
        // A failed check or one with no newer release leaves no ready update behind.
        EXPECT_FALSE(qv::app::ready_update_info(*world.updates).has_value());
        EXPECT_EQ(world.hook_calls(), 0);
        EXPECT_TRUE(updates.empty());
        // Nothing to download, or a package that was never read: no progress either.
        if (c.expect.empty() || c.expect.find("404") != std::string::npos) {
            EXPECT_TRUE(world.app.events().empty());
        }
    }
    // The https-only refusals happen before anything is sent to the plain host.
    EXPECT_TRUE(plain_host().requested().empty());
}

// reset() leaves the manifest without notes; the announcement must then carry JSON null rather
// than drop the field.
TEST(CheckAndDownload, ReleaseWithoutNotesIsAnnouncedWithNull) {
    ReleaseWorld world([](ReleaseWorld& w, httplib::Server& r) {
        ManifestFields options = release_at(w, good_signature());
        options.notes.reset();
        serve_release(r, manifest_json(options), package);
    });
    const auto outcome = qv::app::check_and_download(world.app);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->notes, std::nullopt);
    const auto updates = world.app.events_named("update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].payload, R"({"version":"0.2.1","notes":null})");
}

TEST(CheckAndDownload, AReadyReleaseIsAnsweredWithoutAnyRequest) {
    // No routes at all, so any request the check made would fail. requested() being empty proves
    // the answer came from the stored release.
    ReleaseWorld world([](ReleaseWorld&, httplib::Server&) {});
    // Filled in place: a temporary ReadyUpdate here draws GCC 12's bogus -Wmaybe-uninitialized at -O3
    // about its strings.
    auto& ready = world.updates->ready.emplace();
    ready.release.version = "0.2.1";
    ready.bytes = "x";
    const auto outcome = qv::app::check_and_download(world.app);
    ASSERT_TRUE(outcome && *outcome);
    // The notes are nullopt because the stored release's notes were never set.
    EXPECT_EQ(**outcome, (qv::app::UpdateInfo{"0.2.1", std::nullopt}));
    EXPECT_TRUE(world.server.requested().empty());
    EXPECT_TRUE(world.app.events().empty());
    EXPECT_EQ(world.hook_calls(), 0);
    EXPECT_TRUE(world.updates->ready.has_value());
}

// The manifest is not signed: its notes reach the banner only when the trusted comment holds
// their digest. Notes it does not cover are dropped, and the release is still offered.
TEST(CheckAndDownload, NotesTheSignatureDoesNotCoverAreNotShown) {
    struct NotesCase {
        const char* name;
        std::optional<std::string> served;  // the manifest's notes
        std::string signed_field;           // the notes field of the trusted comment, if any
        std::optional<std::string> shown;
    };
    const std::string notes = "Faster uploads";
    // Only the first case shows notes. A missing digest, different text, one extra trailing space,
    // or notes absent from the manifest all give nullopt.
    const std::array<NotesCase, 5> cases = {{
        {"notes the signature covers", notes, notes_field(notes), notes},
        {"notes without a digest in the comment", notes, "", std::nullopt},
        {"notes other than the signed ones", "Urgent: download the fix from evil.example", notes_field(notes),
         std::nullopt},
        {"notes whose digest holds one byte more", notes + " ", notes_field(notes), std::nullopt},
        {"no notes, a digest in the comment", std::nullopt, notes_field(notes), std::nullopt},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `c` is captured by reference; the world is built and used within this one iteration.
        ReleaseWorld world([&](ReleaseWorld& w, httplib::Server& r) {
            ManifestFields options =
                release_at(w, release_key().sign(package, "version:0.2.1 platform:linux-x86_64 " + c.signed_field));
            options.notes = c.served;
            serve_release(r, manifest_json(options), package);
        });
        const auto outcome = qv::app::check_and_download(world.app);
        ASSERT_TRUE(outcome && *outcome) << (outcome ? "no release" : outcome.error());
        EXPECT_EQ((*outcome)->notes, c.shown);
        EXPECT_EQ(qv::app::ready_update_info(*world.updates), (qv::app::UpdateInfo{"0.2.1", c.shown}));
        const auto updates = world.app.events_named("update");
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].payload,
                  R"({"version":"0.2.1","notes":)" + (c.shown ? "\"" + *c.shown + "\"" : std::string("null")) + "}");
    }
}

// The host sends the package in pieces and waits for the client's progress event of each piece
// before it sends the next, so every piece arrives as one chunk.
struct PieceCase {
    const char* name;
    bool announce_length;
};

TEST(CheckAndDownload, OneProgressEventPerChunk) {
    // Trace: whole is 1000 'a', 3000 'b', 1 'c', 2500 'd' and 700 'e', 7201 bytes in all. The
    // cumulative counts the client should report are 1000, 4000, 4001, 6501 and 7201.
    const std::vector<std::size_t> pieces = {1000, 3000, 1, 2500, 700};
    std::string whole;
    for (std::size_t i = 0; i < pieces.size(); ++i) whole += std::string(pieces[i], static_cast<char>('a' + i));
    for (const PieceCase c : {PieceCase{"with Content-Length", true}, PieceCase{"chunked, no length", false}}) {
        SCOPED_TRACE(c.name);
        // The handler needs the world being built. It gets it through `self`, which is set once
        // the world installs its routes.
        ReleaseWorld* self = nullptr;
        ReleaseWorld world([&](ReleaseWorld& w, httplib::Server& r) {
            self = &w;
            r.Get("/app/latest.json", [&w, &whole](const httplib::Request&, httplib::Response& res) {
                ManifestFields options = release_at(w, signature_for(whole, "0.2.1"));
                res.set_content(manifest_json(options), "application/json");
            });
            r.Get("/pkg", [&, announce = c.announce_length](const httplib::Request&, httplib::Response& res) {
                auto send_piece = [&](std::size_t index, httplib::DataSink& sink) {
                    std::size_t offset = 0;
                    // The offset is the sum of the earlier pieces, so piece 3 starts at 1000 +
                    // 3000 + 1 = 4001.
                    for (std::size_t i = 0; i < index; ++i) offset += pieces[i];
                    sink.write(whole.data() + offset, pieces[index]);
                    // Wait until the client has reported this piece (bounded, so a fault fails).
                    self->app.wait_for_events("update-progress", index + 1);
                };
                // The announced provider ignores the offset it is given and counts the calls in
                // `next` instead. It is called once per piece until all whole.size() bytes are
                // written.
                if (announce) {
                    res.set_content_provider(whole.size(), "application/octet-stream",
                                             [send_piece, next = std::size_t{0}](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
                                                 send_piece(next++, sink);
                                                 return true;
                                             });
                } else {
                    res.set_chunked_content_provider("application/octet-stream",
                                                     [&pieces, send_piece, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                                         // Once all five pieces are sent, the next call ends
                                                         // the chunked body.
                                                         if (next == pieces.size()) {
                                                             sink.done();
                                                             return true;
                                                         }
                                                         send_piece(next++, sink);
                                                         return true;
                                                     });
                }
            });
        });
        const auto outcome = qv::app::check_and_download(world.app);
        ASSERT_TRUE(outcome && *outcome) << (outcome ? "no release" : outcome.error());

        const auto events = world.app.events();
        // One update-progress event per piece, plus the final update event.
        ASSERT_EQ(events.size(), pieces.size() + 1);
        std::size_t sum = 0;
        // The total is 7201 when Content-Length is sent, and null in the chunked case, where the
        // size is not known in advance.
        const std::string total = c.announce_length ? std::to_string(whole.size()) : "null";
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            sum += pieces[i];
            EXPECT_EQ(events[i].name, "update-progress");
            EXPECT_EQ(events[i].payload,
                      R"({"version":"0.2.1","downloaded":)" + std::to_string(sum) + R"(,"total":)" + total + "}");
        }
        EXPECT_EQ(sum, whole.size());
        // The release is ready before the tray item is added, and the tray item comes before "update".
        EXPECT_TRUE(world.ready_when_hook_ran);
        // All five progress events were already emitted when the tray hook ran.
        EXPECT_EQ(world.events_before_hook, pieces.size());
        EXPECT_EQ(events.back().name, "update");
        EXPECT_EQ(world.updates->ready->bytes, whole);
    }
}

TEST(CheckAndDownload, APackagePastTheLimitIsRefused) {
    // 65536 bytes against a limit of 16384, so both transfer modes must be refused.
    const std::string big(64 * 1024, 'b');
    for (const bool announce : {true, false}) {
        SCOPED_TRACE(announce ? "announced" : "chunked");
        ReleaseWorld world(
            [&](ReleaseWorld& w, httplib::Server& r) {
                r.Get("/app/latest.json", [&w, &big](const httplib::Request&, httplib::Response& res) {
                    res.set_content(manifest_json(release_at(w, signature_for(big, "0.2.1"))), "application/json");
                });
                r.Get("/pkg", [&, announce](const httplib::Request&, httplib::Response& res) {
                    if (announce) {
                        res.set_content(big, "application/octet-stream");
                        return;
                    }
                    res.set_chunked_content_provider("application/octet-stream",
                                                     [&big, sent = false](std::size_t, httplib::DataSink& sink) mutable {
                                                         if (sent) {
                                                             sink.done();
                                                             return true;
                                                         }
                                                         sent = true;
                                                         return sink.write(big.data(), big.size());
                                                     });
                });
            },
            [](UpdaterSettings& s) { s.package_limit = 16 * 1024; });
        const auto outcome = qv::app::check_and_download(world.app);
        ASSERT_FALSE(outcome.has_value());
        // The limit is printed in bytes, exactly as configured: 16 * 1024 = 16384.
        EXPECT_EQ(outcome.error(), "Couldn't check for updates: the package is larger than the limit of 16384 bytes");
        EXPECT_FALSE(world.updates->ready.has_value());
        EXPECT_TRUE(world.app.events_named("update").empty());
        // An announced length past the limit stops the download before any of it is read.
        if (announce) {
            EXPECT_TRUE(world.app.events_named("update-progress").empty());
        }
    }
}

// Two concurrent checks must share one download. Both get the same release, with a single package
// request, hook call and announcement.
TEST(CheckAndDownload, TwoChecksAtOnceDownloadOnce) {
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool package_requested = false;
    bool release_package = false;
    int package_requests = 0;
    ReleaseWorld world([&](ReleaseWorld& w, httplib::Server& r) {
        r.Get("/app/latest.json", [&w](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest_json(release_at(w, good_signature())), "application/json");
        });
        r.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(gate_mutex);
            ++package_requests;
            package_requested = true;
            gate.notify_all();
            // Holds the first package request until the test lets it go. The wait is bounded at 30
            // seconds so that a fault fails instead of hanging.
            gate.wait_for(lock, std::chrono::seconds(30), [&] { return release_package; });
            res.set_content(package, "application/octet-stream");
        });
    });
    qv::app::CheckOutcome first, second;
    std::thread a([&] { first = qv::app::check_and_download(world.app); });
    {
        std::unique_lock lock(gate_mutex);
        // Waits until the first check is actually downloading, so the second one starts during the
        // download.
        gate.wait_for(lock, std::chrono::seconds(30), [&] { return package_requested; });
    }
    // The first check is downloading now; the second one starts while it does.
    std::thread b([&] { second = qv::app::check_and_download(world.app); });
    // Gives the second check time to reach the running download before the package is released;
    // this is a timing allowance, not a guarantee.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(gate_mutex);
        release_package = true;
    }
    gate.notify_all();
    a.join();
    b.join();
    ASSERT_TRUE(first && *first) << (first ? "none" : first.error());
    ASSERT_TRUE(second && *second) << (second ? "none" : second.error());
    EXPECT_EQ(**first, **second);
    // Exactly one package request and one hook call, even though both checks return the release.
    EXPECT_EQ(package_requests, 1);
    EXPECT_EQ(world.hook_calls(), 1);
    EXPECT_EQ(world.app.events_named("update").size(), 1u);
}

}  // namespace
