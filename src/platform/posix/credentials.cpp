// Credentials in the Secret Service of the desktop session (gnome-keyring, KWallet, ...), through
// libsecret. An entry is one item of the default collection, found by two attributes: the service
// name and the user name.
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <utility>

#include "platform/credentials.h"
#include "platform/internal/credentials.h"

namespace wrenlow::platform {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct HashTableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableFree>;

struct ValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueFree>;

struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

// The strings stay owned by the entry, which outlives every call that uses the table.
Attributes attributes_of(const CredentialEntry& entry) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("user"), const_cast<char*>(entry.user.c_str()));
  return Attributes(table);
}

CredentialError failure_from(GError* error, std::string_view what) {
  CredentialError out{CredentialFailure::Other, std::string(what)};
  if (error != nullptr) {
    out.text += ": ";
    out.text += error->message;
    g_error_free(error);
  }
  return out;
}

class SecretServiceCredentials final : public CredentialService {
 public:
  Result<CredentialEntry, CredentialError> open_entry(std::string_view service, std::string_view user) override {
    if (std::optional<CredentialError> refused = internal::refuse_unusable_names(service, user)) {
      return err(std::move(*refused));
    }
    return CredentialEntry{std::string(service), std::string(user)};
  }

  Result<std::string, CredentialError> read_secret(const CredentialEntry& entry) override {
    // A plain lookup answers nothing, without an error, both when there is no such item and when
    // the item sits in a locked collection whose unlock was refused. Searching for every matching
    // item tells the two apart: items that stay locked are found, and are a failure.
    Attributes attributes = attributes_of(entry);
    GError* error = nullptr;
    Items items(secret_service_search_sync(
        nullptr, credential_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error));
    if (error != nullptr) return err(failure_from(error, "secret search failed"));
    if (!items) return err(CredentialError{CredentialFailure::NotFound, "no such credential"});
    Value value;
    for (GList* item = items.get(); item != nullptr && !value; item = item->next) {
      auto* secret_item = static_cast<SecretItem*>(item->data);
      if (!secret_item_get_locked(secret_item)) value.reset(secret_item_get_secret(secret_item));
    }
    if (!value)
      return err(CredentialError{CredentialFailure::Other, "the entry is locked, or its secret did not load"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : length);
    if (!utf16_length(secret)) {
      return err(CredentialError{CredentialFailure::Other, "stored secret is not text"});
    }
    return secret;
  }

  Status<CredentialError> write_secret(const CredentialEntry& entry, std::string_view secret) override {
    auto units = utf16_length(secret);
    if (!units) return err(CredentialError{CredentialFailure::Other, "secret is not text"});
    if (*units > kMaxCredentialSecretUnits) {
      return err(CredentialError{CredentialFailure::Other, "secret too long"});
    }
    Attributes attributes = attributes_of(entry);
    Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = entry.user + "." + entry.service;
    GError* error = nullptr;
    gboolean stored = secret_service_store_sync(nullptr, credential_schema(), attributes.get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error);
    if (!stored || error != nullptr) return err(failure_from(error, "secret store failed"));
    return Ok{};
  }

  Status<CredentialError> delete_entry(const CredentialEntry& entry) override {
    Attributes attributes = attributes_of(entry);
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(nullptr, credential_schema(), attributes.get(), nullptr, &error);
    if (error != nullptr) return err(failure_from(error, "secret delete failed"));
    if (removed) return Ok{};
    // Nothing removed is no entry only when nothing matches: items in a locked collection whose
    // unlock was refused are still there.
    Items left(
        secret_service_search_sync(nullptr, credential_schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &error));
    if (error != nullptr) return err(failure_from(error, "secret search failed"));
    if (left) return err(CredentialError{CredentialFailure::Other, "the entry is locked"});
    return err(CredentialError{CredentialFailure::NotFound, "no such credential"});
  }
};

}  // namespace

CredentialService& system_credential_service() {
  static SecretServiceCredentials service;
  return service;
}

}  // namespace wrenlow::platform
