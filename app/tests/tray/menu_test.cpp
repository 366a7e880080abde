// The tray menu: what `items()` reports, refused positions, and that every view ends up with the
// very list that `items()` reports even when insertions come from several threads at once.

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <glib.h>

#include "shell/tray/dbusmenu_export.h"
#include "shell/tray/tray.h"
#include "shell/tray/tray_menu.h"
#include "support/main_loop.h"

namespace qv::app::tray {
namespace {

std::vector<MenuItem> three_items() {
    return {{"open", "Open Quorvantile", true, {}}, {"sync", "Sync now", true, {}},
            {"quit", "Quit", true, {}}};
}

std::vector<std::string> ids_of(const std::vector<MenuItem>& items) {
    std::vector<std::string> ids;
    for (const MenuItem& item : items) ids.push_back(item.id);
    return ids;
}

// Records the list as a view sees it, and on which thread.
class RecordingView final : public MenuView {
public:
    void insert(const MenuItem& item, std::size_t position) override {
        if (std::this_thread::get_id() != main_thread) off_main_thread = true;
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(position), item.id);
    }
    std::vector<std::string> ids;
    bool off_main_thread = false;
    std::thread::id main_thread = std::this_thread::get_id();
};

// The test's thread plays the GTK main thread: it owns the default main context, so work from
// other threads waits for it.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(g_main_context_acquire(nullptr)); }
    void TearDown() override {
        test::iterate_pending();
        g_main_context_release(nullptr);
    }
    std::shared_ptr<TrayMenu> make_menu() {
        auto made = create_menu(three_items());
        EXPECT_TRUE(made.has_value());
        return std::dynamic_pointer_cast<TrayMenu>(*made);
    }
};

TEST_F(MenuTest, InsertPutsTheItemAtItsPosition) {
    struct Case {
        std::size_t position;
        std::vector<std::string> ids;
    };
    const std::array cases{
        Case{0, {"update", "open", "sync", "quit"}},
        Case{1, {"open", "update", "sync", "quit"}},
        Case{3, {"open", "sync", "quit", "update"}},
    };
    for (const Case& c : cases) {
        auto menu = make_menu();
        auto view = std::make_shared<RecordingView>();
        menu->attach(view);
        ASSERT_TRUE(menu->insert({"update", "Restart to update to 1.0.0", true, {}}, c.position));
        EXPECT_EQ(ids_of(menu->items()), c.ids) << "position " << c.position;
        test::iterate_pending();
        EXPECT_EQ(view->ids, c.ids) << "position " << c.position;
    }
}

TEST_F(MenuTest, APositionPastTheEndIsRefusedAndChangesNothing) {
    auto menu = make_menu();
    auto view = std::make_shared<RecordingView>();
    menu->attach(view);
    const auto refused = menu->insert({"update", "Restart to update to 1.0.0", true, {}}, 4);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "can't insert the menu item \"update\" at position 4: the menu has 3 items");
    test::iterate_pending();
    EXPECT_EQ(ids_of(menu->items()), (std::vector<std::string>{"open", "sync", "quit"}));
    EXPECT_EQ(view->ids, (std::vector<std::string>{"open", "sync", "quit"}));
}

TEST_F(MenuTest, ViewsMatchTheItemsWhicheverThreadInserts) {
    auto menu = make_menu();
    auto early = std::make_shared<RecordingView>();
    menu->attach(early);

    // Two threads insert at the top and at the end at the same time; their insertions wait for
    // the main thread. The main thread's own insertions then reach the views at once, while the
    // others still wait: a view that took them in any order but the recorded one would end up
    // with another list.
    constexpr int per_thread = 200;
    auto insert_many = [&menu](const std::string& tag, bool at_top) {
        for (int i = 0; i < per_thread; ++i) {
            // The menu only grows, so an end read a moment ago is still a valid position.
            const std::size_t position = at_top ? 0 : menu->items().size();
            EXPECT_TRUE(menu->insert({tag + std::to_string(i), tag, true, {}}, position));
        }
    };
    std::thread top(insert_many, "top", true);
    std::thread end(insert_many, "end", false);
    top.join();
    end.join();
    for (int i = 0; i < per_thread; ++i) {
        ASSERT_TRUE(menu->insert({"main" + std::to_string(i), "main", true, {}}, 1));
        if (i % 2 == 1) g_main_context_iteration(nullptr, FALSE);
    }

    // A view that comes late gets the same list, pending insertions included.
    auto late = std::make_shared<RecordingView>();
    menu->attach(late);
    test::iterate_pending();

    const auto expected = ids_of(menu->items());
    EXPECT_EQ(expected.size(), 3u + 3 * per_thread);
    EXPECT_EQ(early->ids, expected);
    EXPECT_EQ(late->ids, expected);
    EXPECT_FALSE(early->off_main_thread);
    EXPECT_FALSE(late->off_main_thread);
}

TEST_F(MenuTest, AViewThatIsGoneIsSkipped) {
    auto menu = make_menu();
    auto kept = std::make_shared<RecordingView>();
    menu->attach(kept);
    {
        auto dropped = std::make_shared<RecordingView>();
        menu->attach(dropped);
    }
    ASSERT_TRUE(menu->insert({"update", "Restart to update to 1.0.0", true, {}}, 0));
    test::iterate_pending();
    EXPECT_EQ(kept->ids, (std::vector<std::string>{"update", "open", "sync", "quit"}));
}

TEST(DbusmenuLabel, UnderscoresAreShownAsWritten) {
    const std::array<std::pair<const char*, const char*>, 4> cases{{
        {"Sync now", "Sync now"},
        {"a_b", "a__b"},
        {"__", "____"},
        {"", ""},
    }};
    for (const auto& [text, label] : cases) EXPECT_EQ(dbusmenu_label(text), label) << text;
}

}  // namespace
}  // namespace qv::app::tray
