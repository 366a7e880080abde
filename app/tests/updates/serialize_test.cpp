/*
 * Pins the exact JSON text of UpdateInfo and UpdateProgress. The output is compact with keys in a
 * fixed order, an absent optional is written as null, quotes and newlines are escaped, and the
 * largest 64-bit counts are written in full digits.
 */
#include <array>

#include <gtest/gtest.h>

#include "updates/updates.h"

namespace {

using qv::app::UpdateInfo;
using qv::app::UpdateProgress;

TEST(UpdateJson, InfoAndProgressAreCompactWithTheirKeysInOrder) {
    EXPECT_EQ(qv::app::serialize_update_info({"0.2.1", "Line one\nand \"two\""}),
              R"({"version":"0.2.1","notes":"Line one\nand \"two\""})");
    EXPECT_EQ(qv::app::serialize_update_info({"0.2.1", std::nullopt}), R"({"version":"0.2.1","notes":null})");
    const std::array<std::pair<UpdateProgress, const char*>, 3> progress = {{
        {{"0.2.1", 0, std::nullopt}, R"({"version":"0.2.1","downloaded":0,"total":null})"},
        {{"0.2.1", 4096, 10000}, R"({"version":"0.2.1","downloaded":4096,"total":10000})"},
        {{"1.0.0", 18446744073709551615ull, 18446744073709551615ull},
         R"({"version":"1.0.0","downloaded":18446744073709551615,"total":18446744073709551615})"},
    }};
    for (const auto& [value, json] : progress) EXPECT_EQ(qv::app::serialize_update_progress(value), json);
}

}  // namespace
