// The StatusNotifierItem on a private session bus (scripts/private-bus --home), seen and driven
// through the stand-in watcher tools/sni-watcher as a desktop's tray host would.

#include <unistd.h>

#include <array>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qv/log.h>

#include "shell/tray/tray.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/main_loop.h"
#include "support/test_image.h"
#include "support/watcher_process.h"

namespace qv::app::tray {
namespace {

using qv::test::LogCapture;
using test::ask_watcher;
using test::iterate_until;
using test::split_lines;
using test::WatcherProcess;

// The ids are what on_menu_event reports for a click; the labels are what the exported layout
// shows.
std::vector<MenuItem> three_items() {
    return {{"open", "Open Quorvantile", true, {}}, {"sync", "Sync now", true, {}},
            {"quit", "Quit", true, {}}};
}

struct LayoutEntry {
    std::string id;
    std::string state;
    std::string label;
};

// Each watcher line reads "id state label". The label is everything after the second space, so
// labels containing spaces stay whole. If the watcher call fails, a test failure is recorded and
// the list comes back empty, so the caller's size checks fail too.
std::vector<LayoutEntry> layout() {
    std::vector<LayoutEntry> entries;
    const auto out = ask_watcher({"layout"});
    if (!out) {
        ADD_FAILURE() << "layout: " << out.error();
        return entries;
    }
    for (const std::string& line : split_lines(*out)) {
        const auto first = line.find(' ');
        const auto second = line.find(' ', first + 1);
        entries.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                           line.substr(second + 1)});
    }
    return entries;
}

std::vector<std::string> labels_of(const std::vector<LayoutEntry>& entries) {
    std::vector<std::string> labels;
    for (const LayoutEntry& entry : entries) labels.push_back(entry.label);
    return labels;
}

std::size_t warnings(const LogCapture& log) {
    std::size_t count = 0;
    // Only warn-level lines count; other levels are ignored.
    for (const auto& line : log.lines()) count += line.level == spdlog::level::warn ? 1 : 0;
    return count;
}

// Returns the watcher's output as printed, trailing newline included, which is why callers compare
// against text + "\n". An error comes back as text, so a comparison fails with the reason shown.
std::string tooltip() {
    const auto out = ask_watcher({"tooltip"});
    return out ? *out : "error: " + out.error();
}

class SniTest : public ::testing::Test {
protected:
    // The icon goes before the watcher, as when the program quits.
    void TearDown() override {
        // The icon is dropped first, then pending main-loop work runs while the watcher still
        // exists, so the unregistration can reach it.
        icon.reset();
        test::iterate_pending();
        watcher.reset();
    }

    TrayIconOptions options(std::shared_ptr<Menu> with_menu) {
        TrayIconOptions made;
        made.id = "main";
        made.image = test::pattern_image(64, 64);
        made.tooltip = "Quorvantile";
        made.menu = std::move(with_menu);
        // Both handlers append to fixture vectors that tests read only after a watcher call
        // returns or iterate_until succeeds.
        made.on_menu_event = [this](App&, const std::string& id) { menu_events.push_back(id); };
        made.on_icon_event = [this](App&, const TrayIconEvent& event) {
            icon_events.push_back(event);
        };
        return made;
    }

    void start_icon() {
        auto made = create_menu(three_items());
        ASSERT_TRUE(made.has_value()) << made.error();
        // The menu is kept in the fixture as well, so tests can insert into the very menu the icon
        // exports.
        menu = *made;
        auto started = create_tray_icon(options(menu), app);
        ASSERT_TRUE(started.has_value()) << started.error();
        icon = std::move(*started);
    }

    // A watcher first, then the icon, as at an ordinary login.
    void start_registered() {
        watcher = std::make_unique<WatcherProcess>();
        // Waiting for the watcher before starting the icon means registration happens at start-up,
        // not when a watcher appears later.
        ASSERT_TRUE(watcher->ready());
        start_icon();
        ASSERT_TRUE(watcher->wait_for_lines("registered "));
    }

    // What the watcher prints for this process's first-or-later item.
    static std::string registration_prefix() {
        // Ends at the separator before the per-item number, so both a first and a later item
        // match.
        return fmt::format("registered org.kde.StatusNotifierItem-{}-", getpid());
    }

    // The tray needs none of the fake's shell facilities, and exit must not throw across the main
    // loop.
    app::test::FakeApp app{app::test::without_shell};
    std::shared_ptr<Menu> menu;
    std::unique_ptr<TrayIcon> icon;
    std::unique_ptr<WatcherProcess> watcher;
    std::vector<std::string> menu_events;
    std::vector<TrayIconEvent> icon_events;
};

TEST_F(SniTest, RegistersWithARunningWatcherAndLeavesWhenDropped) {
    LogCapture log(qv::log::target("quorvantile_app_lib"));
    start_registered();
    const std::string line = watcher->lines_starting("registered ").front();
    EXPECT_TRUE(line.starts_with(registration_prefix())) << line;
    EXPECT_TRUE(line.ends_with(" /StatusNotifierItem")) << line;
    EXPECT_EQ(warnings(log), 0u);

    const auto items = ask_watcher({"items"});
    ASSERT_TRUE(items.has_value()) << items.error();
    EXPECT_EQ(split_lines(*items).size(), 1u);

    // Dropping the icon must be enough for the watcher to report it unregistered.
    icon.reset();
    EXPECT_TRUE(watcher->wait_for_lines("unregistered "));
}

TEST_F(SniTest, PropertiesDescribeTheItem) {
    start_registered();
    const std::array<std::pair<const char*, const char*>, 7> cases{{
        {"Category", "ApplicationStatus"},
        {"Id", "quorvantile-main"},
        {"Title", "Quorvantile"},
        {"Status", "Active"},
        {"ItemIsMenu", "false"},
        {"Menu", "/MenuBar"},
        {"IconName", ""},
    }};
    for (const auto& [property, value] : cases) {
        const auto out = ask_watcher({"property", property});
        ASSERT_TRUE(out.has_value()) << property << ": " << out.error();
        // The watcher prints each property value on its own line.
        EXPECT_EQ(*out, std::string(value) + "\n") << property;
    }
}

TEST_F(SniTest, RegistersWithAWatcherThatAppearsLaterAfterOneWarning) {
    LogCapture log(qv::log::target("quorvantile_app_lib"));
    start_icon();
    // The icon starts with no watcher and the test waits for the warning first, so the
    // registration below must come from the icon noticing a watcher that appears afterwards.
    ASSERT_TRUE(iterate_until([&] { return warnings(log) >= 1; }));

    watcher = std::make_unique<WatcherProcess>();
    ASSERT_TRUE(watcher->ready());
    ASSERT_TRUE(watcher->wait_for_lines("registered "));
    EXPECT_TRUE(watcher->lines_starting("registered ").front().starts_with(registration_prefix()));

    // Still one warning after the late registration: a watcher turning up logs nothing more.
    EXPECT_EQ(warnings(log), 1u);
    EXPECT_TRUE(log.contains("no StatusNotifierWatcher on the session bus"));
}

TEST_F(SniTest, RegistersAgainWithEveryNewWatcher) {
    LogCapture log(qv::log::target("quorvantile_app_lib"));
    start_icon();
    // Each new watcher knows nothing of the last, so every pass must bring a fresh registration
    // and the tooltip set at start. On the first pass the reset below drops a null pointer and
    // does nothing.
    for (int start = 0; start < 3; ++start) {
        // The previous watcher ends before the next one starts, like a restarted desktop shell.
        watcher.reset();
        watcher = std::make_unique<WatcherProcess>();
        ASSERT_TRUE(watcher->ready()) << "start " << start;
        EXPECT_TRUE(watcher->wait_for_lines("registered ")) << "start " << start;
        EXPECT_EQ(tooltip(), "Quorvantile\n") << "start " << start;
    }
    // The first start of the tray came after the item: one warning, none for the restarts.
    EXPECT_EQ(warnings(log), 1u);
}

TEST_F(SniTest, TooltipFollowsSetTooltipFromAnotherThread) {
    start_registered();
    EXPECT_EQ(tooltip(), "Quorvantile\n");

    const std::array<std::string, 2> texts{"Quorvantile: not signed in",
                                           "Quorvantile: prices for 3 market(s)"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The worker is joined before polling, so only the main loop's delivery of the change
        // remains to wait for.
        std::thread worker([&] { EXPECT_TRUE(icon->set_tooltip(texts[i]).has_value()); });
        worker.join();
        EXPECT_TRUE(iterate_until([&] { return tooltip() == texts[i] + "\n"; })) << tooltip();
        // Hosts read the tooltip again only when told.
        EXPECT_TRUE(watcher->wait_for_lines("signal ", i + 1));
        EXPECT_TRUE(watcher->lines_starting("signal ").back().ends_with(" NewToolTip"));
    }
}

TEST_F(SniTest, OnlyAChangedTooltipIsAnnounced) {
    start_registered();
    // Each pass sets the tooltip again; the text, and whether it differs from the one shown.
    const std::array<std::pair<std::string, bool>, 7> passes{{
        {"Quorvantile", false},
        {"Quorvantile: not signed in", true},
        {"Quorvantile: not signed in", false},
        {"Quorvantile: not signed in", false},
        {"Quorvantile: prices for 3 market(s)", true},
        {"Quorvantile: prices for 3 market(s)", false},
        {"Quorvantile: not signed in", true},
    }};
    std::size_t announced = 0;
    for (const auto& [text, changed] : passes) {
        // The init-capture binds this pass's text by reference for the worker thread.
        std::thread worker([&, &text = text] { EXPECT_TRUE(icon->set_tooltip(text).has_value()); });
        worker.join();
        EXPECT_TRUE(iterate_until([&] { return tooltip() == text + "\n"; })) << text;
        announced += changed ? 1 : 0;
    }
    // One more change: the bus keeps one sender's signals in order, so once its NewToolTip is in,
    // any announcement of an unchanged text would have come before it.
    icon->set_tooltip("Quorvantile: game not found");
    // Waits for announced + 1 signals; any extra signal for an unchanged text would have arrived
    // before the last one.
    ASSERT_TRUE(watcher->wait_for_lines("signal ", announced + 1));
    // Lets any later signal be processed before the exact count below is taken.
    test::iterate_pending();
    const auto signals = watcher->lines_starting("signal ");
    EXPECT_EQ(signals.size(), announced + 1);
    for (const std::string& line : signals) EXPECT_TRUE(line.ends_with(" NewToolTip")) << line;
}

TEST_F(SniTest, LayoutHasTheItemsInOrderAndAnInsertFromAnotherThreadOnTop) {
    start_registered();

    const auto first = layout();
    EXPECT_EQ(labels_of(first),
              (std::vector<std::string>{"Open Quorvantile", "Sync now", "Quit"}));
    for (const LayoutEntry& entry : first) EXPECT_EQ(entry.state, "enabled") << entry.label;

    std::thread updates([&] {
        EXPECT_TRUE(menu->insert({"update", "Restart to update to 1.0.0", true, {}}, 0));
    });
    updates.join();
    // An insert from another thread reaches the exported layout only once the main loop runs, so
    // the layout is polled until it has four items.
    EXPECT_TRUE(iterate_until([&] { return layout().size() == 4; }));
    EXPECT_EQ(labels_of(layout()), (std::vector<std::string>{"Restart to update to 1.0.0",
                                                             "Open Quorvantile", "Sync now",
                                                             "Quit"}));
    // items() already holds the insert, independent of the export.
    const auto items = menu->items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items.front().id, "update");
}

TEST_F(SniTest, ADisabledItemIsExportedDisabled) {
    // Registration is awaited below instead of waiting for the watcher to be ready first.
    watcher = std::make_unique<WatcherProcess>();
    // The third field false marks the first item disabled.
    auto made = create_menu({{"busy", "Working…", false, {}}, {"quit", "Quit", true, {}}});
    ASSERT_TRUE(made.has_value());
    auto started = create_tray_icon(options(*made), app);
    ASSERT_TRUE(started.has_value()) << started.error();
    icon = std::move(*started);
    ASSERT_TRUE(watcher->wait_for_lines("registered "));
    const auto entries = layout();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].state, "disabled");
    EXPECT_EQ(entries[0].label, "Working…");
    EXPECT_EQ(entries[1].state, "enabled");
}

TEST_F(SniTest, ActivateIsExactlyOneLeftClickReleased) {
    start_registered();
    const auto activated = ask_watcher({"activate"});
    ASSERT_TRUE(activated.has_value()) << activated.error();
    // The handler runs before the reply leaves, so the count is final once the call returned.
    ASSERT_EQ(icon_events.size(), 1u);
    EXPECT_EQ(icon_events[0].kind, TrayIconEvent::Kind::Click);
    EXPECT_EQ(icon_events[0].button, TrayIconEvent::Button::Left);
    EXPECT_EQ(icon_events[0].state, TrayIconEvent::ButtonState::Up);
    EXPECT_TRUE(menu_events.empty());
}

TEST_F(SniTest, AMenuClickGivesTheItemsId) {
    start_registered();
    const auto entries = layout();
    ASSERT_EQ(entries.size(), 3u);

    // By label, and by the dbusmenu id the host would use.
    const std::array<std::pair<std::string, std::string>, 3> cases{{
        {"Sync now", "sync"},
        {"Quit", "quit"},
        {entries[0].id, "open"},
    }};
    for (const auto& [target, id] : cases) {
        menu_events.clear();
        const auto clicked = ask_watcher({"click", target});
        ASSERT_TRUE(clicked.has_value()) << target << ": " << clicked.error();
        // The click handler runs from the main loop, so the test polls until the event arrives.
        EXPECT_TRUE(iterate_until([&] { return !menu_events.empty(); })) << target;
        EXPECT_EQ(menu_events, std::vector<std::string>{id}) << target;
    }
    EXPECT_TRUE(icon_events.empty());
}

TEST_F(SniTest, IconPixmapIsTheImageInArgbNetworkOrder) {
    start_registered();
    const auto out = ask_watcher({"icon"});
    ASSERT_TRUE(out.has_value()) << out.error();
    const auto pixmaps = split_lines(*out);
    ASSERT_EQ(pixmaps.size(), 1u);
    // The line reads "width height hex"; "64 64 " is six characters, hence the substring from
    // offset 6.
    ASSERT_TRUE(pixmaps[0].starts_with("64 64 "));
    const std::string hex = pixmaps[0].substr(6);
    // 64 × 64 pixels × 4 bytes × 2 hex digits = 32768 characters.
    ASSERT_EQ(hex.size(), 64u * 64u * 4u * 2u);
    for (const test::KnownPixel& pixel : test::pattern_known_pixels) {
        // Eight hex digits per pixel; for example (3, 2) starts at (2 × 64 + 3) × 8 = 1048.
        const std::size_t at = (static_cast<std::size_t>(pixel.y) * 64 + pixel.x) * 8;
        const std::string expected = fmt::format("{:02x}{:02x}{:02x}{:02x}", pixel.argb[0],
                                                 pixel.argb[1], pixel.argb[2], pixel.argb[3]);
        EXPECT_EQ(hex.substr(at, 8), expected) << pixel.x << "," << pixel.y;
    }
}

TEST_F(SniTest, ABrokenImageFailsTheBuildAndNothingRegisters) {
    watcher = std::make_unique<WatcherProcess>();
    auto made = create_menu(three_items());
    ASSERT_TRUE(made.has_value());
    TrayIconOptions broken = options(*made);
    // Dropping one byte leaves 64 × 64 × 4 − 1 = 16383, which matches the expected error text.
    broken.image.rgba.pop_back();
    const auto started = create_tray_icon(std::move(broken), app);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "the tray image is 64 × 64 but holds 16383 bytes, not 16384");
    const auto items = ask_watcher({"items"});
    ASSERT_TRUE(items.has_value()) << items.error();
    // An empty list shows that a failed build registers nothing.
    EXPECT_EQ(*items, "");
}

TEST_F(SniTest, ASecondIconAtOnceIsRefusedAndTheFirstStays) {
    start_registered();
    auto second_menu = create_menu(three_items());
    ASSERT_TRUE(second_menu.has_value());
    // The second icon is refused while the first is still on the bus. The checks below show that
    // the first keeps its layout and tooltip.
    const auto second = create_tray_icon(options(*second_menu), app);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().starts_with("couldn't put the tray icon on the session bus: "))
        << second.error();
    EXPECT_EQ(labels_of(layout()),
              (std::vector<std::string>{"Open Quorvantile", "Sync now", "Quit"}));
    EXPECT_EQ(tooltip(), "Quorvantile\n");
}

}  // namespace
}  // namespace qv::app::tray
