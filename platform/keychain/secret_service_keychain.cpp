// The Secret Service backend (the desktop keyring, through libsecret). Kept apart from every Qt header:
// GLib's headers use names that Qt defines as macros.

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/keychain/keychain.h"

namespace kn {
namespace {

// Items carry the two attributes by which they are found; libsecret adds the schema's name, so that
// our lookups never match another program's items.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema made{};
        made.name = "ch.halverstrand.kestrelon.GenericPassword";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

// Takes over a GError and makes it our error (its message names the failure, never the secret).
Error takeError(GError*& error, const char* what) {
    Error e;
    e.code = error ? error->code : 0;
    e.message = std::string(what) + ": " + (error && error->message ? error->message : "unknown failure");
    g_clear_error(&error);
    return e;
}

// True when a keyring answers on the session bus within a short wait. Without a bus address and
// without the usual per-user socket there is no bus at all; then GIO is not asked, since it would try
// to launch one.
bool keyringAnswers() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return false;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // A ping starts a keyring that is installed but not running, and answers when one runs.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool answers = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
    return answers;
}

// Whether any of the matching items is still locked: one that the user did not unlock when asked, or
// that could not be asked about (no prompt can be shown). Their attributes stay searchable.
Result<bool> lockedItemsMatch(const std::string& service, const std::string* account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    if (account) g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account->c_str()));
    GError* error = nullptr;
    GList* found = secret_password_searchv_sync(schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(takeError(error, "the keyring did not list the items"));
    bool locked = false;
    for (GList* node = found; node; node = node->next)
        if (SECRET_IS_ITEM(node->data) && secret_item_get_locked(SECRET_ITEM(node->data))) locked = true;
    g_list_free_full(found, g_object_unref);
    return locked;
}

Error lockedError() {
    Error e;
    e.message = "the keyring is locked";
    return e;
}

class SecretServiceKeychain final : public Keychain {
protected:
    Result<std::optional<std::string>> doRead(std::string_view account, std::string_view service) override {
        std::lock_guard lock(mutex_);
        return lookup(std::string(account), std::string(service));
    }

    Result<void> doWrite(std::string_view account, std::string_view secret, std::string_view service) override {
        std::lock_guard lock(mutex_);
        std::string a(account), s(service);
        if (auto cleared = clear(a, s); !cleared) return cleared;
        GError* error = nullptr;
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
        std::string label = s + " " + a;
        gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                            nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                                            nullptr);
        secret_value_unref(value);
        if (!stored) return std::unexpected(takeError(error, "the keyring did not store the item"));
        return {};
    }

    Result<void> doRemove(std::string_view account, std::string_view service) override {
        std::lock_guard lock(mutex_);
        return clear(std::string(account), std::string(service));
    }

    Result<std::map<std::string, std::string>> doLoadAll(std::string_view service) override {
        std::lock_guard lock(mutex_);
        std::string s(service);
        GError* error = nullptr;
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        GList* found = secret_password_search_sync(schema(), flags, nullptr, &error, "service", s.c_str(), nullptr);
        if (error) return std::unexpected(takeError(error, "the keyring did not list the items"));
        std::map<std::string, std::string> all;
        std::optional<Error> failed;
        for (GList* node = found; node && !failed; node = node->next) {
            // A list without the items that stayed locked would look complete to the caller.
            if (SECRET_IS_ITEM(node->data) && secret_item_get_locked(SECRET_ITEM(node->data))) {
                failed = lockedError();
                break;
            }
            auto* item = static_cast<SecretRetrievable*>(node->data);
            GHashTable* attributes = secret_retrievable_get_attributes(item);
            auto* account = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "account")) : nullptr;
            if (account) {
                SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
                if (value) {
                    gsize length = 0;
                    const gchar* bytes = secret_value_get(value, &length);
                    all[account] = std::string(bytes, length);
                    secret_value_unref(value);
                } else if (error) {
                    failed = takeError(error, "the keyring did not hand out an item");
                }
            }
            if (attributes) g_hash_table_unref(attributes);
        }
        g_list_free_full(found, g_object_unref);
        if (failed) return std::unexpected(*failed);
        return all;
    }

private:
    Result<std::optional<std::string>> lookup(const std::string& account, const std::string& service) {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                                "account", account.c_str(), nullptr);
        if (error) return std::unexpected(takeError(error, "the keyring did not answer"));
        if (!value) {
            // libsecret answers no value, without an error, when the item exists but its keyring stays
            // locked; callers must not take that for a missing item and make a new secret.
            auto locked = lockedItemsMatch(service, &account);
            if (!locked) return std::unexpected(locked.error());
            if (*locked) return std::unexpected(lockedError());
            return std::nullopt;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes, length);
        secret_value_unref(value);
        return secret;
    }

    // Deletes every matching item; none to delete is a success. Items of a locked keyring are passed over
    // by libsecret without an error, so they are looked for afterwards: an item that is still there is
    // a failure, and a write then stops before adding a second one.
    Result<void> clear(const std::string& account, const std::string& service) {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                   nullptr);
        if (error) return std::unexpected(takeError(error, "the keyring did not delete the item"));
        auto locked = lockedItemsMatch(service, &account);
        if (!locked) return std::unexpected(locked.error());
        if (*locked) return std::unexpected(lockedError());
        return {};
    }

    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Keychain> makeSecretServiceKeychain() {
    if (!keyringAnswers()) return nullptr;
    return std::make_unique<SecretServiceKeychain>();
}

}  // namespace kn
