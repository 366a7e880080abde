#include "secrets/secret_service_store.h"

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <qv/log.h>
#include "text/path_text.h"
#include "text/utf8.h"

namespace qv::core {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const {
        if (value) secret_value_unref(value);
    }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const {
        if (table) g_hash_table_unref(table);
    }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// Owns the GError that a libsecret call may set.
class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    ~GErrorSlot() {
        if (error_) g_error_free(error_);
    }
    GError** out() { return &error_; }
    bool is_set() const { return error_ != nullptr; }
    std::string text(std::string_view fallback) const {
        return error_ && error_->message ? std::string(error_->message) : std::string(fallback);
    }

private:
    GError* error_ = nullptr;
};

// The items of one search, released together.
class ItemList {
public:
    explicit ItemList(GList* list) : list_(list) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(list_, g_object_unref); }
    guint size() const { return g_list_length(list_); }
    SecretItem* front() const { return list_ ? SECRET_ITEM(list_->data) : nullptr; }

private:
    GList* list_;
};

// The schema of the search. DONT_MATCH_NAME keeps libsecret from adding its "xdg:schema"
// attribute to it, so an item is found by `service` and `username` alone.
const SecretSchema& entry_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quorvantile.SiteSession";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// A service of our own rather than libsecret's shared one, so that nothing else in the process
// can hand us a connection whose session was opened differently.
std::expected<ServicePtr, std::string> open_service() {
    GErrorSlot error;
    ServicePtr service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                nullptr, error.out()));
    if (!service) return std::unexpected(error.text("cannot connect to the Secret Service"));
    const gchar* algorithm = secret_service_get_session_algorithms(service.get());
    if (!algorithm || std::string_view(algorithm) != secret_session_algorithm)
        return std::unexpected(fmt::format(
            "the Secret Service refused an encrypted session (got \"{}\", need \"{}\")",
            algorithm ? algorithm : "", secret_session_algorithm));
    return service;
}

// The keyring item of one data directory: the service name and the user name that find it.
class CredentialEntry {
public:
    CredentialEntry(SecretService* service, std::string user)
        : service_(service), user_(std::move(user)) {}

    // The secret as text; none when no item matches.
    std::expected<std::optional<std::string>, std::string> get_password() const {
        auto items = matching_items();
        if (!items) return std::unexpected(items.error());
        if ((*items)->size() == 0) return std::nullopt;
        if (auto single = only_one(**items); !single) return std::unexpected(single.error());
        SecretItem* item = (*items)->front();
        GErrorSlot error;
        if (!secret_item_load_secret_sync(item, nullptr, error.out()))
            return std::unexpected(error.text("cannot read the keyring item's secret"));
        ValuePtr value(secret_item_get_secret(item));
        if (!value) return std::unexpected("the keyring item holds no secret");
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        std::string text(bytes ? bytes : "", bytes ? length : 0);
        if (!is_valid_utf8(text)) return std::unexpected("the keyring item's secret is not UTF-8 text");
        return text;
    }

    // Replaces the secret of the one matching item, or creates the item when none matches.
    std::expected<void, std::string> set_password(const std::string& secret) const {
        auto items = matching_items();
        if (!items) return std::unexpected(items.error());
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        if ((*items)->size() == 0) return create_item(value.get());
        if (auto single = only_one(**items); !single) return std::unexpected(single.error());
        GErrorSlot error;
        if (!secret_item_set_secret_sync((*items)->front(), value.get(), nullptr, error.out()))
            return std::unexpected(error.text("cannot change the keyring item's secret"));
        return {};
    }

    // Deletes the one matching item; no item at all counts as deleted.
    std::expected<void, std::string> delete_credential() const {
        auto items = matching_items();
        if (!items) return std::unexpected(items.error());
        if ((*items)->size() == 0) return {};
        if (auto single = only_one(**items); !single) return std::unexpected(single.error());
        GErrorSlot error;
        if (!secret_item_delete_sync((*items)->front(), nullptr, error.out()))
            return std::unexpected(error.text("cannot delete the keyring item"));
        return {};
    }

private:
    HashTablePtr attributes() const {
        // The table borrows the texts; it lives no longer than this entry.
        HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service_name_.c_str()));
        g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(user_.c_str()));
        return table;
    }

    // Every match, not just the first, so that a second item with the same attributes shows up
    // as an error instead of one of them being picked at random.
    std::expected<std::unique_ptr<ItemList>, std::string> matching_items() const {
        auto table = attributes();
        GErrorSlot error;
        GList* found = secret_service_search_sync(service_, &entry_schema(), table.get(),
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                                  nullptr, error.out());
        auto items = std::make_unique<ItemList>(found);
        if (error.is_set()) return std::unexpected(error.text("cannot search the keyring"));
        return items;
    }

    std::expected<void, std::string> only_one(const ItemList& items) const {
        if (items.size() <= 1) return {};
        return std::unexpected(fmt::format(
            "{} keyring items match service \"{}\" and user name \"{}\"; there must be at most one",
            items.size(), service_name_, user_));
    }

    std::expected<void, std::string> create_item(SecretValue* value) const {
        GErrorSlot error;
        CollectionPtr collection(secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (!collection)
            return std::unexpected(error.text("the keyring has no collection with the alias \"default\""));
        if (secret_collection_get_locked(collection.get())) {
            GList objects{collection.get(), nullptr, nullptr};
            GErrorSlot unlock_error;
            secret_service_unlock_sync(service_, &objects, nullptr, nullptr, unlock_error.out());
            if (unlock_error.is_set()) return std::unexpected(unlock_error.text("cannot unlock the keyring"));
            if (secret_collection_get_locked(collection.get()))
                return std::unexpected("the keyring's default collection stays locked");
        }
        auto table = attributes();
        const std::string label = fmt::format("{} site session ({})", service_name_, user_);
        GErrorSlot create_error;
        // No schema here: libsecret would store its name as a third attribute, "xdg:schema".
        ItemPtr item(secret_item_create_sync(collection.get(), nullptr, table.get(), label.c_str(), value,
                                             SECRET_ITEM_CREATE_NONE, nullptr, create_error.out()));
        if (!item) return std::unexpected(create_error.text("cannot create the keyring item"));
        return {};
    }

    SecretService* service_;
    std::string service_name_{credential_service};
    std::string user_;
};

// A store over one connected service; the entries it opens share the service's session.
class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(ServicePtr service) : service_(std::move(service)) {}

    CredentialEntry entry_for(const std::filesystem::path& data_dir) const {
        // The user name must be text; a path that is not valid UTF-8 still gives the same name
        // every time.
        return CredentialEntry(service_.get(), path_text(data_dir));
    }

    std::expected<std::optional<std::string>, std::string> get_stored_session(
        const std::filesystem::path& data_dir) override {
        return entry_for(data_dir).get_password();
    }

    std::expected<void, std::string> store_session_token(const std::filesystem::path& data_dir,
                                                         const std::optional<std::string>& token) override {
        const CredentialEntry entry = entry_for(data_dir);
        return token ? entry.set_password(*token) : entry.delete_credential();
    }

private:
    ServicePtr service_;
};

// The process-wide store: settled once, never retried, kept until the process ends.
std::once_flag init_flag;
SecretServiceStore* process_store = nullptr;

void init_credential_store() {
    auto service = open_service();
    if (!service) {
        log::secrets().warn("no credential store: {}", service.error());
        return;
    }
    // Deliberately never freed: the session lives as long as the process.
    process_store = new SecretServiceStore(std::move(*service));
}

std::expected<CredentialEntry, std::string> open_credential_entry(const std::filesystem::path& data_dir) {
    std::call_once(init_flag, init_credential_store);
    if (!process_store) return std::unexpected(std::string(no_credential_store));
    return process_store->entry_for(data_dir);
}

class ProcessCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> get_stored_session(
        const std::filesystem::path& data_dir) override {
        auto entry = open_credential_entry(data_dir);
        if (!entry) return std::unexpected(entry.error());
        return entry->get_password();
    }

    std::expected<void, std::string> store_session_token(const std::filesystem::path& data_dir,
                                                         const std::optional<std::string>& token) override {
        auto entry = open_credential_entry(data_dir);
        if (!entry) return std::unexpected(entry.error());
        return token ? entry->set_password(*token) : entry->delete_credential();
    }
};

}  // namespace

std::expected<std::unique_ptr<CredentialStore>, std::string> create_secret_service_store() {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    return std::make_unique<SecretServiceStore>(std::move(*service));
}

CredentialStore& default_credential_store() {
    static ProcessCredentialStore store;
    return store;
}

}  // namespace qv::core
