/*
 * Tests publish_status. For each Status it sets the tray tooltip, emits a "status" event with the
 * JSON payload, and stores the Status in Shared under status_mutex, in that order. The fixture's
 * stored() reads the stored copy under the same lock. The tests cover the order of these steps and
 * repeated publishes. They also cover a Status that cannot be serialized, a missing or failing
 * tray icon and a refused emit, and in each of these cases the Status is still stored.
 */
#include <gtest/gtest.h>

#include "lib/publish.h"
#include "lib/shared.h"
#include "support/fake_app.h"
#include "test_worker.h"

namespace qv::app {
namespace {

using test::FakeApp;

class Publish : public ::testing::Test {
protected:
    std::optional<core::Status> stored() {
        // Takes the same mutex the publisher holds while storing, so the read never sees a
        // half-written Status.
        std::lock_guard lock(shared->status_mutex);
        return shared->status;
    }
    FakeApp app;
    test::TestWorker worker{app};
    std::shared_ptr<Shared>& shared = worker.shared;
};

TEST_F(Publish, TooltipThenEventThenStore) {
    app.add_tray_icon();
    // Starts non-empty on purpose: if on_emit never ran, the EXPECT_FALSE below would fail instead
    // of passing by accident.
    std::optional<core::Status> seen_at_emit{core::Status{}};
    app.on_emit = [&] { seen_at_emit = stored(); };
    core::Status status;
    status.signed_in = true;
    publish_status(app, status);

    // signed_in with no installations gives the "game not found" tooltip, as the tooltip tests lay
    // out.
    EXPECT_EQ(app.journal(), (std::vector<std::string>{"tooltip:Quorvantile: game not found", "emit:status"}));
    EXPECT_FALSE(seen_at_emit) << "the Status was stored before its event went out";
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].name, "status");
    EXPECT_EQ(nlohmann::json::parse(app.events()[0].payload)["signed_in"], true);
    EXPECT_EQ(stored(), status);
}

TEST_F(Publish, TwoPassesArriveInOrderAndTheSecondIsKept) {
    app.add_tray_icon();
    core::Status first;
    first.error = "first";
    core::Status second;
    second.error = "second";
    publish_status(app, first);
    publish_status(app, second);
    ASSERT_EQ(app.events().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(app.events()[0].payload)["error"], "first");
    EXPECT_EQ(nlohmann::json::parse(app.events()[1].payload)["error"], "second");
    EXPECT_EQ(stored(), second);
}

TEST_F(Publish, UnwritableStatusSendsNoEventButUpdatesTooltipAndStore) {
    app.add_tray_icon();
    core::Status status;
    // A byte in the install path leaves it invalid UTF-8, so serialization fails. No event goes
    // out, but the tooltip is set first, and it reports not being signed in because signed_in
    // defaults to false.
    status.installs = {{"/games/\xfe/_retail_", "_retail_", true, {}, false}};
    publish_status(app, status);
    EXPECT_EQ(app.journal(), std::vector<std::string>{"tooltip:Quorvantile: not signed in"});
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(stored(), status);
}

TEST_F(Publish, MissingOrRefusingTrayAndRefusedEventStillStore) {
    core::Status status;
    status.account = "a";
    // Without a tray icon only the emit is journaled; the missing tooltip step is skipped without
    // error.
    publish_status(app, status);  // no tray icon at all
    EXPECT_EQ(app.journal(), std::vector<std::string>{"emit:status"});
    EXPECT_EQ(stored(), status);

    // Both the tooltip and the emit fail here, and the store still happens.
    app.add_tray_icon().fail = true;
    app.emit_result = false;
    status.account = "b";
    publish_status(app, status);
    EXPECT_EQ(stored(), status);
}

}  // namespace
}  // namespace qv::app
