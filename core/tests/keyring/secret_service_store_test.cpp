// The libsecret store against a real gnome-keyring on a private bus (mode "keyring").

#include "secrets/secret_service_store.h"

#include <array>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "keyring_support.h"
#include "support/test_support.h"

namespace qv::core {
namespace {

using qv::test::Attributes;
using qv::test::find_items;

// Every test is skipped unless the private gnome-keyring bus is present. Each test gets a fresh
// TempDir, so the paths used as user names are new and no item exists at the start.
class KeyringStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all.
        if (qv::test::keyring_mode() != qv::test::KeyringMode::Keyring)
            GTEST_SKIP() << "needs the private gnome-keyring bus";
    }

    // A data directory that no other test uses, so every test starts without an item. The
    // directory itself is never created: the store only uses its path as the user name.
    std::filesystem::path data_dir(const std::string& name = "quorvantile") const { return scratch.path() / name; }

    // These are the exact attributes the store is expected to write: a fixed service and the data
    // directory's path as the user name.
    static Attributes entry_attributes(const std::filesystem::path& dir) {
        return {{"service", "Quorvantile"}, {"username", dir.string()}};
    }

    // A failed read is a test failure of its own, with the store's text.
    std::optional<std::string> read(const std::filesystem::path& dir) {
        // A read error is reported as a non-fatal failure and turned into nullopt, so callers
        // compare optionals; nullopt therefore means "no item" unless this has already failed the
        // test.
        auto result = store.get_stored_session(dir);
        if (!result) {
            ADD_FAILURE() << "read failed: " << result.error();
            return std::nullopt;
        }
        return *result;
    }

    // Returned as an AssertionResult so that ASSERT_TRUE or EXPECT_TRUE prints the store's own
    // error text.
    static testing::AssertionResult succeeded(const std::expected<void, std::string>& result) {
        if (result) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "failed: " << result.error();
    }

    // A reference to the default store, which this fixture does not own; each test separates its
    // data by directory path.
    CredentialStore& store = default_credential_store();
    qv::test::TempDir scratch;
};

TEST_F(KeyringStoreTest, StoredTokenReadsBackFromOneItemWithExactlyTheTwoAttributes) {
    // These cover plain ASCII, UTF-8 of two, three and four bytes per character, and a 4096-byte
    // token; each uses its own directory so the items never collide.
    const std::array<std::string, 3> tokens = {
        "qv-session-0123456789abcdef",
        "jeton-\xC3\xBC-\xE2\x82\xAC-\xF0\x9D\x84\x9E",  // ü, €, and a four-byte character
        std::string(4096, 'k'),
    };
    const std::string collection = qv::test::default_collection_path();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        const auto dir = data_dir("data-" + std::to_string(i));
        ASSERT_TRUE(succeeded(store.store_session_token(dir, tokens[i])));
        EXPECT_EQ(read(dir), std::optional<std::string>(tokens[i]));

        const auto items = find_items(entry_attributes(dir));
        // Exactly one item, so the store added no duplicate or helper items.
        ASSERT_EQ(items.size(), 1u);
        // No schema name or anything else: another client must find it by these two alone.
        EXPECT_EQ(items[0].attributes, entry_attributes(dir));
        EXPECT_EQ(items[0].secret, tokens[i]);
        // rfind with a start position of 0 is a starts-with check, so the item must sit directly
        // under the default collection's path.
        EXPECT_EQ(items[0].object_path.rfind(collection + "/", 0), 0u)
            << items[0].object_path << " is not in the default collection " << collection;
    }
}

TEST_F(KeyringStoreTest, StoringTwiceReplacesTheSecretOfTheOneItem) {
    const auto dir = data_dir();
    ASSERT_TRUE(succeeded(store.store_session_token(dir, "first-token")));
    const auto before = find_items(entry_attributes(dir));
    ASSERT_EQ(before.size(), 1u);

    ASSERT_TRUE(succeeded(store.store_session_token(dir, "second-token")));
    EXPECT_EQ(read(dir), std::optional<std::string>("second-token"));
    const auto after = find_items(entry_attributes(dir));
    ASSERT_EQ(after.size(), 1u);
    // The same object path shows the second store updated the existing item instead of deleting it
    // and making a new one.
    EXPECT_EQ(after[0].object_path, before[0].object_path);
    EXPECT_EQ(after[0].secret, "second-token");
}

TEST_F(KeyringStoreTest, DeletingSucceedsWhetherOrNotAnItemExists) {
    const auto dir = data_dir();
    // A missing item reads as nullopt without an error, which read would otherwise have reported.
    EXPECT_EQ(read(dir), std::optional<std::string>());
    // A nullopt token means delete, and deleting must succeed with nothing there and also when
    // repeated.
    EXPECT_TRUE(succeeded(store.store_session_token(dir, std::nullopt))) << "delete with no item";

    ASSERT_TRUE(succeeded(store.store_session_token(dir, "doomed-token")));
    ASSERT_TRUE(succeeded(store.store_session_token(dir, std::nullopt)));
    EXPECT_EQ(read(dir), std::optional<std::string>());
    EXPECT_TRUE(find_items(entry_attributes(dir)).empty());
    EXPECT_TRUE(succeeded(store.store_session_token(dir, std::nullopt))) << "delete after delete";
}

// Both paths end in the same "quorvantile" component, but the user name is the whole path, so they
// must produce two items.
TEST_F(KeyringStoreTest, TwoDataDirectoriesHaveTwoSeparateItems) {
    const auto first = scratch.path() / "home-a" / "quorvantile";
    const auto second = scratch.path() / "home-b" / "quorvantile";
    ASSERT_TRUE(succeeded(store.store_session_token(first, "token-a")));
    ASSERT_TRUE(succeeded(store.store_session_token(second, "token-b")));

    EXPECT_EQ(read(first), std::optional<std::string>("token-a"));
    EXPECT_EQ(read(second), std::optional<std::string>("token-b"));
    EXPECT_EQ(find_items({{"service", "Quorvantile"}, {"username", first.string()}}).size(), 1u);
    EXPECT_EQ(find_items({{"service", "Quorvantile"}, {"username", second.string()}}).size(), 1u);

    ASSERT_TRUE(succeeded(store.store_session_token(first, std::nullopt)));
    EXPECT_EQ(read(first), std::optional<std::string>());
    EXPECT_EQ(read(second), std::optional<std::string>("token-b"));
}

// The bytes 0xFF and 0xFE are not UTF-8. The expected user name has one replacement sequence for
// each of them, and both stores must land on that one item.
TEST_F(KeyringStoreTest, PathThatIsNotUtf8GivesTheSameReplacementUserNameEveryTime) {
    const std::string base = scratch.path().string();
    const std::filesystem::path dir = base + "/data-\xFF\xFE-end";
    const std::string user = base + "/data-\xEF\xBF\xBD\xEF\xBF\xBD-end";

    ASSERT_TRUE(succeeded(store.store_session_token(dir, "token-1")));
    ASSERT_TRUE(succeeded(store.store_session_token(dir, "token-2")));
    EXPECT_EQ(read(dir), std::optional<std::string>("token-2"));

    const auto items = find_items({{"service", "Quorvantile"}, {"username", user}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, "token-2");
}

TEST_F(KeyringStoreTest, SecondItemWithTheSameAttributesMakesReadWriteAndDeleteFail) {
    const auto dir = data_dir();
    ASSERT_TRUE(succeeded(store.store_session_token(dir, "ours")));
    // A second item is made directly with identical attributes, so a search by those attributes
    // now finds two.
    qv::test::create_item(entry_attributes(dir), "rival");

    const auto reading = store.get_stored_session(dir);
    ASSERT_FALSE(reading.has_value()) << "read gave a token out of two candidates";
    EXPECT_FALSE(reading.error().empty());
    const auto write = store.store_session_token(dir, "new");
    ASSERT_FALSE(write.has_value()) << "write picked one of two items";
    EXPECT_FALSE(write.error().empty());
    EXPECT_FALSE(store.store_session_token(dir, std::nullopt).has_value()) << "delete picked one of two items";

    // Both items survive every refused call, and neither of them received the new secret.
    const auto items = find_items(entry_attributes(dir));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0].secret, "new");
    EXPECT_NE(items[1].secret, "new");
}

// The item's secret contains bytes that are not UTF-8, so reading it must produce an error with
// text rather than a token.
TEST_F(KeyringStoreTest, SecretThatIsNotUtf8TextIsAnErrorNotAToken) {
    const auto dir = data_dir();
    qv::test::create_item(entry_attributes(dir), "bad-\xFF\xFE");
    const auto reading = store.get_stored_session(dir);
    ASSERT_FALSE(reading.has_value()) << "gave bytes that are not text as the token";
    EXPECT_FALSE(reading.error().empty());
}

TEST_F(KeyringStoreTest, ItemOfAnotherClientWithExtraAttributesIsOurs) {
    // Another client (or an older build) may have made the item with a libsecret schema, which
    // adds "xdg:schema". The search must not demand any schema of its own.
    const auto dir = data_dir();
    Attributes foreign = entry_attributes(dir);
    foreign["xdg:schema"] = "org.example.Other";
    // The extra attribute means the store's search has to match on a subset of the item's
    // attributes, not on exact equality.
    qv::test::create_item(foreign, "made-elsewhere");

    EXPECT_EQ(read(dir), std::optional<std::string>("made-elsewhere"));
    ASSERT_TRUE(succeeded(store.store_session_token(dir, "replaced")));
    const auto items = find_items(entry_attributes(dir));
    // Still one item: the store overwrote the foreign item instead of adding one of its own next
    // to it.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret, "replaced");
}

// Each neighbour differs from our item in one way: a different service, no service at all, or a
// user name with a suffix. This shows the match needs both values and an exact user name.
TEST_F(KeyringStoreTest, ItemsThatLackOneOfTheTwoAttributeValuesAreLeftAlone) {
    struct Neighbour {
        const char* name;
        Attributes attributes;
    };
    const auto dir = data_dir();
    const std::array<Neighbour, 3> neighbours = {{
        {"other service", {{"service", "Other"}, {"username", dir.string()}}},
        {"user name only", {{"username", dir.string()}}},
        {"longer user name", {{"service", "Quorvantile"}, {"username", dir.string() + "/sub"}}},
    }};
    for (const auto& n : neighbours) qv::test::create_item(n.attributes, std::string("secret of ") + n.name);

    EXPECT_EQ(read(dir), std::optional<std::string>());
    ASSERT_TRUE(succeeded(store.store_session_token(dir, "ours")));
    EXPECT_EQ(read(dir), std::optional<std::string>("ours"));
    ASSERT_TRUE(succeeded(store.store_session_token(dir, std::nullopt)));

    // A subset search can also return other items (the "user name only" search also matches "other
    // service"), so only items with exactly these attributes and the original secret are counted.
    for (const auto& n : neighbours) {
        SCOPED_TRACE(n.name);
        std::size_t untouched = 0;
        for (const auto& item : find_items(n.attributes))
            if (item.attributes == n.attributes && item.secret == std::string("secret of ") + n.name) ++untouched;
        EXPECT_EQ(untouched, 1u);
    }
}

TEST_F(KeyringStoreTest, WorkingKeyringLogsNoWarning) {
    EXPECT_EQ(read(data_dir()), std::optional<std::string>());
    // A plain read with nothing stored must log nothing at warn level or above.
    for (const auto& line : qv::test::secrets_log()) EXPECT_LT(line.level, spdlog::level::warn) << line.text;
}

}  // namespace
}  // namespace qv::core
