// The state file over the real credential store: with an unlocked keyring the session lives
// there and never in state.json; on a bus without any Secret Service it stays in state.json.

#include <gtest/gtest.h>

#include "keyring_support.h"
#include "secrets/secret_service_store.h"
#include "state/state_file.h"
#include "support/test_support.h"

namespace qv::core {
namespace {

bool file_has_session(const std::filesystem::path& dir) {
    return qv::test::read_file(state_path(dir)).find("\"session\"") != std::string::npos;
}

TEST(StateOverKeyring, TheSessionLivesWhereTheStoreAllows) {
    const auto mode = qv::test::keyring_mode();
    ASSERT_NE(mode, qv::test::KeyringMode::Unknown) << "run through scripts/private-bus";
    qv::test::TempDir dir;
    CredentialStore& store = default_credential_store();

    // A session found in state.json (an older run without a keyring) at the first load.
    qv::test::write_file(state_path(dir.path()), R"({"session": "token-from-the-file"})");
    State state = load_state(dir.path(), store);
    EXPECT_EQ(state.session, "token-from-the-file");
    ASSERT_TRUE(save_state(state, dir.path(), store));

    if (mode == qv::test::KeyringMode::Keyring) {
        // Moved at load: the file no longer holds it, the keyring does.
        EXPECT_FALSE(file_has_session(dir.path()));
        EXPECT_EQ(store.get_stored_session(dir.path()).value(), "token-from-the-file");
        EXPECT_FALSE(state.keyring_unusable);
    } else {
        EXPECT_TRUE(state.keyring_unusable);
        EXPECT_TRUE(file_has_session(dir.path()));
        EXPECT_EQ(store.get_stored_session(dir.path()).error(), "no credential store");
    }

    // The next start reads it back from wherever it went.
    State again = load_state(dir.path(), store);
    EXPECT_EQ(again.session, "token-from-the-file");

    // Signing out: the next save removes it from there.
    again.session.reset();
    ASSERT_TRUE(save_state(again, dir.path(), store));
    EXPECT_FALSE(file_has_session(dir.path()));
    EXPECT_FALSE(load_state(dir.path(), store).session);
}

}  // namespace
}  // namespace qv::core
