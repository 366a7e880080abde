/*
 * Tests the handlers for tray menu items, tray icon events, window events and second launches. The
 * tests run against a FakeApp that records each window, tray, autostart and exit request as a
 * string in its journal. A TestWorker holds the receiving end of the program's command channel, so
 * the fixture can read back whatever a handler posted to the worker. The tests compare journals
 * with expected sequences, and they compare posted commands by their index() values. Menu item ids
 * must match exactly, and the window is shown only by a released left click.
 */
#include <gtest/gtest.h>

#include <array>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "lib/handlers.h"
#include "lib/shared.h"
#include "support/fake_app.h"
#include "test_worker.h"
#include "updates/updates.h"

namespace qv::app {
namespace {

using test::ExitCalled;
using test::FakeApp;
using Event = TrayIconEvent;

class Handlers : public ::testing::Test {
protected:
    // Pulls commands off the channel until try_recv comes back empty, so each call drains the
    // queue and a later call sees only commands posted since. Each entry is the command's index(),
    // which the tests compare with a SyncCommand built from the expected command.
    std::vector<std::size_t> posted_kinds() {
        std::vector<std::size_t> kinds;
        while (auto command = worker->try_recv()) kinds.push_back(command->index());
        return kinds;
    }
    FakeApp app;
    test::TestWorker test_worker{app};
    // Members are built in declaration order, so app must exist before test_worker registers
    // Shared on it, and test_worker must exist before this reference binds to its receiver.
    std::optional<core::Receiver<core::SyncCommand>>& worker = test_worker.receiver;
};

// A successful show journals these three requests in this order; the tests below reuse it as the
// mark of "the window was shown".
const std::vector<std::string> show_sequence{"main.show", "main.unminimize", "main.focus"};

TEST_F(Handlers, ShowMainWindowMakesAllThreeRequestsEvenWhenEachFails) {
    show_main_window(app);
    EXPECT_EQ(app.journal(), show_sequence);
    // With fail set, each request fails, yet the journal still grows by three to 6: a failed
    // request does not stop the next one.
    app.main_window->fail = true;
    show_main_window(app);
    EXPECT_EQ(app.journal().size(), 6u);

    // A FakeApp with its main window reset shows that every request is skipped when there is no
    // window, not attempted and failed.
    FakeApp windowless;
    windowless.main_window.reset();
    show_main_window(windowless);
    EXPECT_TRUE(windowless.journal().empty());
}

TEST_F(Handlers, MenuItemsDoWhatTheirIdSays) {
    on_tray_menu_event(app, "open");
    EXPECT_EQ(app.journal(), show_sequence);

    on_tray_menu_event(app, "sync");
    EXPECT_EQ(posted_kinds(), std::vector<std::size_t>{core::SyncCommand(core::command::SyncNow{}).index()});

    // Ids differing only in case, a trailing space, an empty id and an unknown id all fall
    // through: the journal keeps just the first show and no command is posted.
    for (std::string other : {"Open", "quit ", "", "settings"}) on_tray_menu_event(app, other);
    EXPECT_EQ(app.journal(), show_sequence);
    EXPECT_TRUE(posted_kinds().empty());
}

// FakeApp's exit throws ExitCalled instead of ending the process, so the test can catch the code
// and then inspect what happened before it.
TEST_F(Handlers, QuitPostsQuitThenEndsWithCodeZeroWithoutWaiting) {
    try {
        on_tray_menu_event(app, "quit");
        FAIL() << "quit returned";
    } catch (const ExitCalled& exit) {
        EXPECT_EQ(exit.code, 0);
    }
    // The Quit command is already on the channel when exit runs, and nothing read the channel in
    // between, so the handler never waited for the worker to answer.
    EXPECT_EQ(posted_kinds(), std::vector<std::size_t>{core::SyncCommand(core::command::Quit{}).index()});
    EXPECT_EQ(app.journal(), std::vector<std::string>{"exit:0"});
}

// An Updates with nothing prepared makes the update item fail; the failure is reported only in the
// log.
TEST_F(Handlers, UpdateItemWithNothingReadyLogsTheInstallsText) {
    app.manage(std::make_shared<Updates>());
    auto& logger = log::target("quorvantile_app_lib");
    // The ring buffer keeps the last 8 formatted lines. It is attached for the one call and popped
    // right after, so other tests never write into it.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    logger.sinks().push_back(sink);
    on_tray_menu_event(app, "update");
    logger.sinks().pop_back();
    const auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[warning] update failed: No update is ready"), std::string::npos) << lines[0];
    // The journal stays empty because a failed update neither shows the window nor exits.
    EXPECT_TRUE(app.journal().empty());
}

TEST_F(Handlers, OnlyAReleasedLeftClickShowsTheWindow) {
    // Seven events that vary the kind, button and state; only a left click with the button up maps
    // to true.
    const std::array<std::pair<Event, bool>, 7> cases{{
        {{Event::Kind::Click, Event::Button::Left, Event::ButtonState::Up}, true},
        {{Event::Kind::Click, Event::Button::Left, Event::ButtonState::Down}, false},
        {{Event::Kind::Click, Event::Button::Right, Event::ButtonState::Up}, false},
        {{Event::Kind::Click, Event::Button::Middle, Event::ButtonState::Up}, false},
        {{Event::Kind::DoubleClick, Event::Button::Left, Event::ButtonState::Up}, false},
        {{Event::Kind::Enter, Event::Button::Left, Event::ButtonState::Up}, false},
        {{Event::Kind::Move, Event::Button::Left, Event::ButtonState::Up}, false},
    }};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh FakeApp for each case keeps the journals of earlier cases from adding up.
        FakeApp fresh;
        on_tray_icon_event(fresh, cases[i].first);
        EXPECT_EQ(fresh.journal(), cases[i].second ? show_sequence : std::vector<std::string>{}) << "case " << i;
    }
}

TEST_F(Handlers, CloseRequestHidesAndIsRefusedOtherEventsAreIgnored) {
    bool prevented = false;
    // The event carries the callback that refuses the close; the handler must call it as well as
    // hide the window.
    on_window_event(*app.main_window, {WindowEvent::Kind::CloseRequested, [&] { prevented = true; }});
    EXPECT_TRUE(prevented);
    EXPECT_EQ(app.journal(), std::vector<std::string>{"main.hide"});

    app.main_window->fail = true;  // a failing hide still refuses the close
    prevented = false;
    on_window_event(*app.main_window, {WindowEvent::Kind::CloseRequested, [&] { prevented = true; }});
    EXPECT_TRUE(prevented);

    // An Other event adds nothing, so the journal holds just the two hide attempts, the failing
    // one included.
    on_window_event(*app.main_window, {WindowEvent::Kind::Other, {}});
    EXPECT_EQ(app.journal().size(), 2u);
}

TEST_F(Handlers, SecondLaunchShowsTheWindowWhateverItsArguments) {
    // Neither the hidden flag nor the working directory changes the outcome: a second launch
    // always shows the window.
    on_second_instance(app, {"quorvantile", "--hidden"}, "/tmp");
    EXPECT_EQ(app.journal(), show_sequence);
}

TEST_F(Handlers, EachUpdateGoesOnTopAboveTheSetupItems) {
    // The base menu comes from tray_menu_items; the update items are then added to the created
    // menu.
    auto menu = app.create_menu(tray_menu_items());
    ASSERT_TRUE(menu);
    // Each call inserts at the top, so the later 0.3.1 ends up above 0.3.0, and both sit above the
    // three base items.
    add_update_menu_item(**menu, "0.3.0");
    add_update_menu_item(**menu, "0.3.1");
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : (*menu)->items()) {
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.accelerator);
        items.emplace_back(item.id, item.text);
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"update", "Restart to update to 0.3.1"},
        {"update", "Restart to update to 0.3.0"},
        {"open", "Open Quorvantile"},
        {"sync", "Sync now"},
        {"quit", "Quit"},
    };
    EXPECT_EQ(items, expected);
}

}  // namespace
}  // namespace qv::app
