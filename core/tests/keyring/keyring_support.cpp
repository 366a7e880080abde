/*
 * Supports the keyring tests with a global gtest environment and direct libsecret access. Before
 * any test runs, the environment installs a log capture on the secrets logger and refuses to go on
 * unless QV_KEYRING_MODE is set and no display variable is present. The helpers reach the Secret
 * Service beside the store under test, so items can be planted and inspected. They share one
 * lazily opened service connection kept for the process; each turns its attribute map into a
 * GHashTable, makes a synchronous call, releases what it received and throws std::runtime_error on
 * failure.
 */
#include "keyring_support.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <qv/log.h>
#include "support/log_capture.h"

namespace qv::test {
namespace {

// Installed before the first test, so the one warning of a failed set-up is seen.
LogCapture& capture() {
    // A function-local static, built on the first call and kept until exit, so every caller reads
    // the same capture.
    static LogCapture lines(qv::log::secrets());
    return lines;
}

class KeyringEnvironment final : public testing::Environment {
public:
    void SetUp() override {
        (void)capture();
        ASSERT_NE(keyring_mode(), KeyringMode::Unknown)
            << "QV_KEYRING_MODE is not set: run this binary through scripts/private-bus, never "
               "against the desktop's own keyring";
        // With a display, a locked or missing keyring would open a prompt and the test would hang.
        ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "DISPLAY must not be set for the keyring tests";
        ASSERT_EQ(std::getenv("WAYLAND_DISPLAY"), nullptr) << "WAYLAND_DISPLAY must not be set for the keyring tests";
    }
};

// Registered during static initialisation; gtest takes ownership of the environment and runs its
// SetUp before the first test.
[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new KeyringEnvironment);

// Owns the GError filled through an out-parameter and frees it on scope exit; text() gives a
// fallback when no error was set.
struct GErrorOwner {
    GError* error = nullptr;
    ~GErrorOwner() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown error"; }
};

SecretService* helper_service() {
    // The lambda runs once under the static's initialisation; if it throws, the static stays
    // uninitialised and the next call tries again. The session is opened together with the
    // connection.
    static SecretService* service = [] {
        GErrorOwner e;
        SecretService* s = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                    nullptr, &e.error);
        if (!s) throw std::runtime_error("test helper cannot reach the Secret Service: " + e.text());
        return s;
    }();
    return service;
}

GHashTable* attribute_table(const Attributes& attributes) {
    // The table borrows pointers into the map's strings and has no destroy functions, so each
    // caller unrefs it before the map can change or go away.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    for (const auto& [key, value] : attributes)
        g_hash_table_insert(table, const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str()));
    return table;
}

}  // namespace

KeyringMode keyring_mode() {
    const char* mode = std::getenv("QV_KEYRING_MODE");
    if (!mode) return KeyringMode::Unknown;
    if (std::string_view(mode) == "keyring") return KeyringMode::Keyring;
    if (std::string_view(mode) == "none") return KeyringMode::None;
    return KeyringMode::Unknown;
}

std::vector<LoggedLine> secrets_log() { return capture().lines(); }

std::vector<KeyringItem> find_items(const Attributes& attributes) {
    GHashTable* table = attribute_table(attributes);
    GErrorOwner e;
    // SECRET_SEARCH_ALL returns every match rather than just the first, and LOAD_SECRETS fetches
    // the secrets with the search, so secret_item_get_secret below can return them.
    GList* found = secret_service_search_sync(
        helper_service(), nullptr, table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &e.error);
    g_hash_table_unref(table);
    if (e.error) {
        // Any partial list is freed before throwing, so a failed search leaks no item references.
        g_list_free_full(found, g_object_unref);
        throw std::runtime_error("test helper search failed: " + e.text());
    }
    std::vector<KeyringItem> items;
    for (GList* l = found; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        KeyringItem out;
        out.object_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        GHashTable* attrs = secret_item_get_attributes(item);
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, attrs);
        while (g_hash_table_iter_next(&iter, &key, &value))
            out.attributes.emplace(static_cast<const char*>(key), static_cast<const char*>(value));
        g_hash_table_unref(attrs);
        // gnome-keyring gives an item made without a schema its generic one and, at times, reports
        // it among the attributes. That marker is the daemon's own, not the client's.
        if (auto it = out.attributes.find("xdg:schema");
            it != out.attributes.end() && it->second == "org.freedesktop.Secret.Generic")
            out.attributes.erase(it);
        // The secret may be absent, and then out.secret stays empty.
        if (SecretValue* secret = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            out.secret.assign(bytes, length);
            secret_value_unref(secret);
        }
        items.push_back(std::move(out));
    }
    g_list_free_full(found, g_object_unref);
    return items;
}

void create_item(const Attributes& attributes, const std::string& secret) {
    GErrorOwner e;
    SecretCollection* collection = secret_collection_for_alias_sync(
        helper_service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error);
    if (!collection) throw std::runtime_error("test helper finds no default collection: " + e.text());
    GHashTable* table = attribute_table(attributes);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    SecretItem* item = secret_item_create_sync(collection, nullptr, table, "planted by a test", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &e.error);
    // Every owned reference is released before the check on item, so a failed create leaks nothing
    // when it throws.
    secret_value_unref(value);
    g_hash_table_unref(table);
    g_object_unref(collection);
    if (!item) throw std::runtime_error("test helper cannot create an item: " + e.text());
    g_object_unref(item);
}

std::string default_collection_path() {
    GErrorOwner e;
    SecretCollection* collection = secret_collection_for_alias_sync(
        helper_service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e.error);
    if (!collection) throw std::runtime_error("test helper finds no default collection: " + e.text());
    // The path is copied into a std::string before the collection is unreffed, since the returned
    // pointer belongs to the proxy.
    std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    g_object_unref(collection);
    return path;
}

}  // namespace qv::test
