// The tray icon with no session bus at all (scripts/private-bus --no-bus): GtkStatusIcon on a
// private Xvfb, with its GtkMenu of the items.
#define GDK_DISABLE_DEPRECATION_WARNINGS

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qv/log.h>

#include "shell/tray/status_icon.h"
#include "shell/tray/tray.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/main_loop.h"
#include "support/test_image.h"

namespace qv::app::tray {
namespace {

// The ids run open, sync, quit in this order. After the click test inserts an entry at position 0,
// index 2 is therefore "sync".
std::vector<MenuItem> three_items() {
    return {{"open", "Open Quorvantile", true, {}}, {"sync", "Sync now", true, {}},
            {"quit", "Quit", true, {}}};
}

// Collects the menu's direct children in container order. g_list_free releases only the list, not
// the widgets, which the menu still owns.
std::vector<GtkMenuItem*> entries_of(GtkMenu* menu) {
    std::vector<GtkMenuItem*> entries;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next) {
        entries.push_back(GTK_MENU_ITEM(child->data));
    }
    g_list_free(children);
    return entries;
}

std::vector<std::string> labels_of(GtkMenu* menu) {
    std::vector<std::string> labels;
    for (GtkMenuItem* entry : entries_of(menu)) labels.emplace_back(gtk_menu_item_get_label(entry));
    return labels;
}

class StatusIconTest : public ::testing::Test {
protected:
    // gtk_init_check returns false when there is no display, so the test fails with "no display"
    // instead of gtk_init ending the process.
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
    // Runs whatever the test left queued on the main context before the fixture's members, the
    // menu among them, are destroyed.
    void TearDown() override { test::iterate_pending(); }

    // Stores the new menu in `menu` so a test can change it later. The handlers capture `this`, so
    // the returned options must not outlive the fixture.
    TrayIconOptions options() {
        auto made = create_menu(three_items());
        // EXPECT rather than ASSERT, because ASSERT_* only compiles in functions that return void.
        EXPECT_TRUE(made.has_value());
        menu = *made;
        TrayIconOptions made_spec;
        made_spec.id = "main";
        made_spec.image = test::pattern_image(64, 64);
        made_spec.tooltip = "Quorvantile";
        made_spec.menu = menu;
        made_spec.on_menu_event = [this](App&, const std::string& id) {
            menu_events.push_back(id);
        };
        made_spec.on_icon_event = [this](App&, const TrayIconEvent& event) {
            icon_events.push_back(event);
        };
        return made_spec;
    }

    app::test::FakeApp app{app::test::without_shell};
    std::shared_ptr<Menu> menu;
    std::vector<std::string> menu_events;
    std::vector<TrayIconEvent> icon_events;
};

// The capture spans the whole creation, so a single captured line proves the fallback warns
// exactly once. The tooltip call afterwards shows that the fallback icon still takes updates.
TEST_F(StatusIconTest, WithoutASessionBusTheIconFallsBackWithOneWarning) {
    qv::test::LogCapture log(qv::log::target("quorvantile_app_lib"));
    auto icon = create_tray_icon(options(), app);
    ASSERT_TRUE(icon.has_value()) << icon.error();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_TRUE(log.contains("no session bus")) << lines[0].text;
    EXPECT_TRUE((*icon)->set_tooltip("Quorvantile: game not found").has_value());
}

TEST_F(StatusIconTest, TooltipMenuAndClicksReachTheHandlers) {
    TrayIconOptions icon_options = options();
    // start is called directly, rather than create_tray_icon, to get at widget() and
    // menu_widget(). dynamic_pointer_cast yields null if the menu is not a TrayMenu.
    auto started = StatusIconTray::start(icon_options, std::dynamic_pointer_cast<TrayMenu>(menu), app);
    ASSERT_TRUE(started.has_value()) << started.error();
    const auto& tray = *started;

    // Copies the tooltip and frees GLib's string. A null tooltip reads as empty.
    auto tooltip = [&] {
        gchar* text = gtk_status_icon_get_tooltip_text(tray->widget());
        std::string copy = text ? text : "";
        g_free(text);
        return copy;
    };
    EXPECT_EQ(tooltip(), "Quorvantile");
    // The tooltip is set from another thread, so the widget only changes once the main loop has
    // run. That is why the check iterates instead of comparing right after join.
    std::thread worker([&] { EXPECT_TRUE(tray->set_tooltip("Quorvantile: not signed in")); });
    worker.join();
    EXPECT_TRUE(test::iterate_until([&] { return tooltip() == "Quorvantile: not signed in"; }))
        << tooltip();

    EXPECT_EQ(labels_of(tray->menu_widget()),
              (std::vector<std::string>{"Open Quorvantile", "Sync now", "Quit"}));
    // The same holds for a menu change made off the main thread: the fourth entry appears only
    // after iterations.
    std::thread updates([&] {
        EXPECT_TRUE(menu->insert({"update", "Restart to update to 1.0.0", true, {}}, 0));
    });
    updates.join();
    EXPECT_TRUE(test::iterate_until([&] { return labels_of(tray->menu_widget()).size() == 4; }));
    EXPECT_EQ(labels_of(tray->menu_widget()).front(), "Restart to update to 1.0.0");

    // What GTK does for a left click and for a chosen menu entry.
    g_signal_emit_by_name(tray->widget(), "activate");
    // The assertion comes straight after the emission with no iteration, so the icon handler must
    // run during the emission itself.
    ASSERT_EQ(icon_events.size(), 1u);
    EXPECT_EQ(icon_events[0].kind, TrayIconEvent::Kind::Click);
    EXPECT_EQ(icon_events[0].button, TrayIconEvent::Button::Left);
    EXPECT_EQ(icon_events[0].state, TrayIconEvent::ButtonState::Up);

    // A right click opens the menu and is no icon event of its own.
    GtkWidget* shown = GTK_WIDGET(tray->menu_widget());
    // The arguments are mouse button 3 and the current time, as the signal takes them. The test
    // then waits until the popup is actually mapped.
    g_signal_emit_by_name(tray->widget(), "popup-menu", 3u, GDK_CURRENT_TIME);
    EXPECT_TRUE(test::iterate_until([&] { return gtk_widget_get_mapped(shown); }));
    EXPECT_EQ(icon_events.size(), 1u);

    // The menu now reads update, open, sync, quit, so index 2 must report "sync".
    gtk_menu_item_activate(entries_of(tray->menu_widget())[2]);
    EXPECT_EQ(menu_events, std::vector<std::string>{"sync"});
    // Closes the popup so that no mapped menu is left for TearDown.
    gtk_menu_popdown(tray->menu_widget());
}

}  // namespace
}  // namespace qv::app::tray
