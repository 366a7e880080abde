// The libsecret store on a private bus where no Secret Service exists (mode "none").

#include "secrets/secret_service_store.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "keyring_support.h"
#include "plain_only_secret_service.h"
#include "support/test_support.h"

namespace qv::core {
namespace {

class NoSecretServiceTest : public testing::Test {
protected:
    void SetUp() override {
        if (qv::test::keyring_mode() != qv::test::KeyringMode::None)
            GTEST_SKIP() << "needs the private bus without a Secret Service";
    }
};

std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& line : qv::test::secrets_log())
        if (line.level >= spdlog::level::warn) out.push_back(line.text);
    return out;
}

TEST_F(NoSecretServiceTest, EveryOperationFailsAfterOneWarning) {
    // Each operation's error text, or "" when it succeeded.
    using Operation = std::function<std::string(CredentialStore&)>;
    const std::vector<std::pair<const char*, Operation>> operations = {
        {"read",
         [](CredentialStore& s) {
             auto r = s.get_stored_session("/data/quorvantile");
             return r ? std::string() : r.error();
         }},
        {"store",
         [](CredentialStore& s) {
             auto r = s.store_session_token("/data/quorvantile", "token");
             return r ? std::string() : r.error();
         }},
        {"delete",
         [](CredentialStore& s) {
             auto r = s.store_session_token("/data/quorvantile", std::nullopt);
             return r ? std::string() : r.error();
         }},
    };

    // Several threads take the first use at once: the set-up still runs, and warns, only once.
    constexpr int threads_per_operation = 4;
    constexpr int rounds = 3;
    std::atomic<bool> go{false};
    std::vector<std::vector<std::string>> results(operations.size() * threads_per_operation);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < rounds; ++r)
                results[i].push_back(operations[i % operations.size()].second(default_credential_store()));
        });
    }
    go = true;
    for (auto& t : threads) t.join();

    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(operations[i % operations.size()].first);
        for (const auto& error : results[i]) EXPECT_EQ(error, "no credential store");
    }
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1u);
    const std::string prefix = "no credential store: ";
    EXPECT_EQ(logged[0].rfind(prefix, 0), 0u) << logged[0];
    EXPECT_GT(logged[0].size(), prefix.size()) << "the warning lacks the facility's reason";

    // Later calls neither retry nor warn again.
    EXPECT_EQ(operations[0].second(default_credential_store()), "no credential store");
    EXPECT_EQ(warnings().size(), 1u);
}

TEST_F(NoSecretServiceTest, ServiceOfferingOnlyAPlainSessionIsRefused) {
    // libsecret falls back to a plain session on its own when the encrypted one is refused; the
    // token would then cross the bus in the clear.
    const std::string bus_name = "org.quorvantile.test.PlainOnlySecrets";
    qv::test::PlainOnlySecretService service(bus_name);

    // libsecret takes the service's bus name from this variable only.
    qv::test::ScopedEnv redirect("SECRET_SERVICE_BUS_NAME", bus_name.c_str());
    const auto store = create_secret_service_store();
    ASSERT_FALSE(store.has_value()) << "accepted a plain session";
    const std::vector<std::string> asked = {"dh-ietf1024-sha256-aes128-cbc-pkcs7", "plain"};
    EXPECT_EQ(service.requested_algorithms(), asked) << "the fake was not asked as expected";
    EXPECT_NE(store.error().find("plain"), std::string::npos) << store.error();
}

}  // namespace
}  // namespace qv::core
