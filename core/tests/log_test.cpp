#include <qv/log.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using spdlog::level::level_enum;

TEST(Logging, FilterComesFromTheEnvironmentInSpdlogSyntax) {
    struct Case {
        const char* filter;
        level_enum sync, state;
        const char* late_name;  // a logger first used after the filter was set
        level_enum late;
    };
    const std::vector<Case> cases{
        {"", level_enum::info, level_enum::info, "quorvantile_core::late1", level_enum::info},
        {"warn", level_enum::warn, level_enum::warn, "quorvantile_core::late2", level_enum::warn},
        {"info,quorvantile_core::sync=trace", level_enum::trace, level_enum::info, "quorvantile_core::late3",
         level_enum::info},
        {"error,quorvantile_core::late4=debug", level_enum::err, level_enum::err, "quorvantile_core::late4",
         level_enum::debug},
    };
    (void)qv::log::state();  // made before any filter is set
    for (const auto& c : cases) {
        qv::test::ScopedEnv env(std::string(qv::log::level_variable), c.filter);
        qv::log::init_from_env();
        EXPECT_EQ(qv::log::sync().level(), c.sync) << c.filter;
        EXPECT_EQ(qv::log::state().level(), c.state) << c.filter;
        EXPECT_EQ(qv::log::target(c.late_name).level(), c.late) << c.filter;
    }
    qv::log::init("", "auto");
}

}  // namespace
