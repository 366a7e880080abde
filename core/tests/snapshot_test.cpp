/*
 * Tests status_snapshot, which builds a Status value from a SyncEngine. Each test fills engine
 * fields directly, takes a snapshot and compares the copied fields. One covers the upload list,
 * trimmed to twenty and ordered. Another covers installs with their account names and the last
 * flag driven by installed_dirs, and a third covers settings, session, markets, activity, error
 * and sign-in prompt.
 */
#include "sync/snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qv::core;

// Every record gets the same uuid and market, so only time and status tell them apart.
UploadRecord record_at(std::int64_t time, UploadStatus status = UploadStatus::Pending) {
    UploadRecord r;
    r.uuid = "u";
    r.market = "US-Mirewood-Horde";
    r.time = time;
    r.status = status;
    return r;
}

TEST(StatusSnapshot, KeepsTheTwentyNewestScansWithTiesInIdOrder) {
    SyncEngine engine;
    // 25 records; ids "10" and "9" share the newest time, and "10" sorts first as text.
    // Appended: "s" + a temporary string draws GCC 12's bogus -Wrestrict at -O3 (GCC bug 105651).
    for (int i = 0; i < 23; ++i)
        engine.state.uploads.emplace(std::string("s").append(std::to_string(100 + i)), record_at(1000 + i));
    // Both at time 5000, newer than every "s" record, whose times run from 1000 to 1022.
    engine.state.uploads.emplace("9", record_at(5000));
    engine.state.uploads.emplace("10", record_at(5000, UploadStatus::Refused));
    const Status status = status_snapshot(engine);
    ASSERT_EQ(status.uploads.size(), 20u);
    // Equal times fall back to ascending id order as text, so "10" comes before "9" although 9 is
    // the smaller number.
    EXPECT_EQ(status.uploads[0].id, "10");
    EXPECT_EQ(status.uploads[0].status, UploadStatus::Refused);
    EXPECT_EQ(status.uploads[1].id, "9");
    // After the tie, newest first: s122 carries time 1022.
    EXPECT_EQ(status.uploads[2].id, "s122");
    EXPECT_EQ(status.uploads.back().id, "s105");  // s100 to s104, the oldest, are cut
}

TEST(StatusSnapshot, InstallsCarryAccountsAndRestartNeed) {
    SyncEngine engine;
    // The account is the folder name under Account in each saved-variables path, so this install
    // yields two names.
    GameInstall fresh{"/games/wow/_retail_", "_retail_",
                      {"/games/wow/_retail_/WTF/Account/ALPHA/SavedVariables/Quorvantile.lua",
                       "/games/wow/_retail_/WTF/Account/B\xFFTA/SavedVariables/Quorvantile.lua"},
                      true};
    GameInstall updated{"/games/wow/_classic_", "_classic_", {}, true};
    // A path with no Account folder above it still yields one entry, an empty name, as the last
    // check shows.
    GameInstall shallow{"/x", "x", {"SavedVariables/Quorvantile.lua"}, false};
    engine.installs = {fresh, updated, shallow};
    // Written with a doubled and a trailing slash, this still matches the first install's AddOns
    // folder, so only that install's expectation has the last flag set.
    engine.installed_dirs = {"/games//wow/_retail_/Interface/AddOns/"};
    const Status status = status_snapshot(engine);
    ASSERT_EQ(status.installs.size(), 3u);
    EXPECT_EQ(status.installs[0],
              (StatusInstall{"/games/wow/_retail_", "_retail_", true, {"ALPHA", "B\xEF\xBF\xBDTA"}, true}));
    EXPECT_EQ(status.installs[1], (StatusInstall{"/games/wow/_classic_", "_classic_", true, {}, false}));
    EXPECT_EQ(status.installs[2].accounts, std::vector<std::string>{""});
}

TEST(StatusSnapshot, CopiesSettingsSessionMarketsActivityAndSignIn) {
    SyncEngine engine;
    engine.state.settings.share = false;
    engine.state.settings.auto_update = false;
    engine.state.settings.staging = true;
    engine.state.settings.paths = {"/b", "/a"};
    // A stored session only sets signed_in; the token itself is not among the fields checked.
    engine.state.session = "secret";
    engine.state.account = "Player";
    engine.state.last_download = 1234;
    MarketCache empty;
    empty.prices.generated = 77;
    MarketCache full;
    full.prices.generated = 88;
    full.prices.rows.resize(3);
    // Inserted out of name order, the markets come out sorted by name, and the third number is the
    // count of price rows, 0 and 3.
    engine.state.markets.emplace("US-B-Horde", full);
    engine.state.markets.emplace("EU-A-Horde", empty);
    engine.activity = {{"newest", 9}, {"older", 8}};
    engine.last_error = "boom";
    auto [tx, rx] = make_channel<SignInOutcome>();
    engine.pending_sign_in.emplace(PendingSignIn{std::move(rx), "ABCD-EFGH", "https://site/device"});

    const Status status = status_snapshot(engine);
    EXPECT_FALSE(status.share);
    EXPECT_FALSE(status.auto_update);
    EXPECT_FALSE(status.staging);
    // Never set on the engine, so this checks its default.
    EXPECT_FALSE(status.dev_tools);
    // Paths keep their stored order and are not sorted.
    EXPECT_EQ(status.paths, (std::vector<std::string>{"/b", "/a"}));
    EXPECT_EQ(status.markets, (std::vector<StatusMarket>{{"EU-A-Horde", 77, 0}, {"US-B-Horde", 88, 3}}));
    EXPECT_EQ(status.last_download, 1234);
    // Activity keeps its order, with the time moved to the first field of StatusActivity.
    EXPECT_EQ(status.activity, (std::vector<StatusActivity>{{9, "newest"}, {8, "older"}}));
    EXPECT_EQ(status.error, "boom");
    EXPECT_EQ(status.account, "Player");
    EXPECT_TRUE(status.signed_in);
    EXPECT_EQ(status.signing_in, (SignInPrompt{"ABCD-EFGH", "https://site/device"}));

    engine.pending_sign_in.reset();
    engine.state.session.reset();
    engine.last_error.reset();
    const Status later = status_snapshot(engine);
    // With no pending sign-in the prompt is empty rather than holding blank strings.
    EXPECT_FALSE(later.signing_in);
    EXPECT_FALSE(later.signed_in);
    EXPECT_FALSE(later.error);
    EXPECT_EQ(later.account, "Player");  // whatever the state holds
}

}  // namespace
