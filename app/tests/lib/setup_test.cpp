/*
 * Tests setup_app on its failure paths, and the autostart step of a first run. The fixture builds
 * SetupInputs from the config's tray PNG, a fixed identifier and a bare argument list. It points
 * XDG_DATA_HOME into a temporary folder, so setup never touches the real data directory. Each
 * failure is forced through a FakeApp hook. The tests check the returned error, how far the tray
 * options got and, through expect_nothing_shown, that no window or autostart request was made.
 */
#include <gtest/gtest.h>

#include <array>

#include "config/config.h"
#include "lib/setup.h"
#include "lib/shared.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <qv/log.h>

namespace qv::app {
namespace {

using test::FakeApp;

// Setup's failure rows up to the tray: each stops the start with its error before the engine or
// any thread exists, and nothing is shown or switched on.
class SetupStops : public ::testing::Test {
protected:
    SetupStops() {
        auto configuration = config::build();
        // If the configuration cannot be built, tray_png keeps its default and the tests that need
        // a valid image fail at decoding.
        if (configuration) inputs.tray_png = configuration->icons.tray_png;
        inputs.identifier = "net.tavik.quorvantile";
        inputs.arguments = {"quorvantile"};
    }

    // Any journal entry for the main window or for autostart means setup went past the point where
    // it should have stopped.
    void expect_nothing_shown() {
        for (const auto& entry : app.journal()) {
            EXPECT_FALSE(entry.starts_with("main.")) << entry;
            EXPECT_FALSE(entry.starts_with("autostart")) << entry;
        }
    }

    qv::test::TempDir dir;
    // Declared after dir, so the variable points into the fresh folder, and it is restored before
    // dir is removed because members are destroyed in reverse order.
    qv::test::ScopedEnv data_home{"XDG_DATA_HOME", (dir.path() / "data").c_str()};
    SetupInputs inputs;
    FakeApp app;
};

TEST_F(SetupStops, MenuThatCannotBeCreated) {
    app.create_menu_error = "no menus here";
    EXPECT_EQ(setup_app(app, inputs), std::unexpected(std::string("no menus here")));
    // Shared is already registered when the menu fails, so a failure after registration leaves it
    // in place.
    EXPECT_NE(app.try_state<Shared>(), nullptr) << "Shared is registered before the menu";
    // No tray options were recorded, so setup never reached building the tray icon.
    EXPECT_FALSE(app.tray_icon_options);
    expect_nothing_shown();
}

TEST_F(SetupStops, TrayImageThatCannotBeDecoded) {
    // Eight printable bytes that do not start like a PNG, so decoding fails before any tray
    // options are made.
    static constexpr std::array<std::uint8_t, 8> not_a_png{'n', 'o', 't', ' ', 'a', ' ', 'p', 'g'};
    inputs.tray_png = not_a_png;
    const auto outcome = setup_app(app, inputs);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("couldn't decode the PNG")) << outcome.error();
    EXPECT_FALSE(app.tray_icon_options);
    expect_nothing_shown();
}

// The build hook fails only after the options are handed over, so every option field can still be
// checked.
TEST_F(SetupStops, TrayIconThatCannotBeBuiltAfterItsSpecIsComplete) {
    app.tray_build_error = "no tray host";
    EXPECT_EQ(setup_app(app, inputs), std::unexpected(std::string("no tray host")));
    ASSERT_TRUE(app.tray_icon_options);
    const TrayIconOptions& options = *app.tray_icon_options;
    EXPECT_EQ(options.id, "main");
    EXPECT_EQ(options.tooltip, "Quorvantile");
    EXPECT_FALSE(options.template_image);
    EXPECT_FALSE(options.menu_on_left_click);
    EXPECT_EQ(options.image.width, 64);
    EXPECT_EQ(options.image.height, 64);
    // 64 by 64 pixels at 4 bytes each is 16384 bytes of RGBA.
    EXPECT_EQ(options.image.rgba.size(), 64u * 64u * 4u);
    ASSERT_TRUE(options.menu);
    std::vector<std::string> ids;
    for (const auto& item : options.menu->items()) ids.push_back(item.id);
    // At setup the menu has only the three base items; update items come later.
    EXPECT_EQ(ids, (std::vector<std::string>{"open", "sync", "quit"}));
    EXPECT_TRUE(options.on_menu_event);
    EXPECT_TRUE(options.on_icon_event);
    expect_nothing_shown();
}

// The first run switches start with the computer on by itself: a refusal is not the user's
// doing, so it goes to the log as one warning with the facility's reason, and nowhere else.
TEST(FirstRunAutostart, ARefusalIsOneWarningWithItsReason) {
    // The percent sign and quotes check that the reason reaches the log verbatim and is not read
    // as a format string.
    const std::string reason = "Quorvantile can't start with the computer from /opt/100%/q: the path holds a \"%\"";
    // The same steps run once with the switch refused and once with it accepted, so the no-warning
    // case is checked too.
    for (const bool refused : {true, false}) {
        FakeApp app;
        if (refused) app.autostart_switch = std::unexpected(reason);
        qv::test::LogCapture log(qv::log::target("quorvantile_app_lib"));
        switch_on_autostart(app);
        // The switch is attempted, and journaled, whether or not it is refused.
        EXPECT_EQ(app.journal(), std::vector<std::string>{"autostart:on"});
        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.level >= spdlog::level::warn) warnings.push_back(line.text);
        if (refused) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(reason), std::string::npos) << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        }
    }
}

}  // namespace
}  // namespace qv::app
