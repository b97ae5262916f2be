// The vault on the Secret Service through libsecret. Each operation opens its own service object
// and lets it go afterwards, so nothing process-wide is kept between operations; the session bus
// connection is the process's shared one (held weakly by GLib), told not to end the process when
// the bus goes away.
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// What a Windows credential may hold; the same limit everywhere.
constexpr std::size_t kMaxSecretBytes = 2560;
constexpr std::size_t kMaxLabel = 32767;
// Bounds every D-Bus call, so that a service that never answers cannot hold us forever.
constexpr int kCallTimeoutMs = 10000;

const SecretSchema* schema() {
  // Matched on the attributes alone, so entries made by the maker's other programs are found.
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

template <typename T>
struct GObjectPtr {
  T* p = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* q) : p(q) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
  T* get() const { return p; }
};

struct ErrorHolder {
  GError* e = nullptr;
  ~ErrorHolder() {
    if (e) g_error_free(e);
  }
  std::string text() const { return e && e->message ? e->message : "unknown error"; }
};

std::unexpected<SecretError> fail(std::string text) { return std::unexpected(SecretError{std::move(text)}); }

// An open Secret Service on a connection of our own; closes the connection when it goes.
class Session {
 public:
  static std::expected<Session, SecretError> open() {
    ErrorHolder err;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
    if (!bus) return fail("the session bus cannot be reached: " + err.text());
    // A bus that goes away must give errors, not end the process.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    Session s;
    s.bus_ = bus;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
    if (!service) return fail("the Secret Service cannot be reached: " + err.text());
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), kCallTimeoutMs);
    s.service_ = service;
    return s;
  }

  Session(Session&& o) noexcept : bus_(std::exchange(o.bus_, nullptr)), service_(std::exchange(o.service_, nullptr)) {}
  Session& operator=(Session&&) = delete;
  ~Session() {
    if (service_) g_object_unref(service_);
    if (bus_) g_object_unref(bus_);
  }

  SecretService* service() const { return service_; }

  // The entries for (service, account), locked ones included; nothing here ever prompts.
  std::expected<GList*, SecretError> search(const std::string& svc, const std::string& account) const {
    GHashTable* attrs = secret_attributes_build(schema(), "service", svc.c_str(), "account", account.c_str(), nullptr);
    ErrorHolder err;
    GList* items = secret_service_search_sync(service_, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &err.e);
    g_hash_table_unref(attrs);
    if (err.e) return fail("the vault cannot be searched: " + err.text());
    return items;
  }

 private:
  Session() = default;
  GDBusConnection* bus_ = nullptr;
  SecretService* service_ = nullptr;
};

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

class SystemSecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::vector<unsigned char>>, SecretError> read(const std::string& svc,
                                                                             const std::string& account) override {
    auto session = Session::open();
    if (!session) return std::unexpected(session.error());
    auto items = session->search(svc, account);
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::optional<std::vector<unsigned char>>{};

    std::expected<std::optional<std::vector<unsigned char>>, SecretError> result = fail("the vault is locked");
    for (GList* l = *items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      // Unlocking would need a prompt that may never be answered: a locked entry is an error.
      if (secret_item_get_locked(item)) continue;
      ErrorHolder err;
      if (!secret_item_load_secret_sync(item, nullptr, &err.e)) {
        result = fail("the entry cannot be read: " + err.text());
        break;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) {
        result = fail("the entry holds no secret");
        break;
      }
      gsize len = 0;
      const gchar* bytes = secret_value_get(value, &len);
      // Another program may have stored more than a credential holds: one byte past the limit
      // tells the caller so, and nothing of the rest is copied.
      const auto* first = reinterpret_cast<const unsigned char*>(bytes);
      std::vector<unsigned char> out(first, first + std::min<gsize>(len, kMaxSecretBytes + 1));
      secret_value_unref(value);
      result = std::optional<std::vector<unsigned char>>(std::move(out));
      break;
    }
    free_items(*items);
    return result;
  }

  std::expected<void, SecretError> write(const std::string& svc, const std::string& account, const std::string& label,
                                         const std::vector<unsigned char>& secret) override {
    if (secret.size() > kMaxSecretBytes)
      return fail("the value is too long (at most " + std::to_string(kMaxSecretBytes) + " bytes)");
    if (label.empty() || label.size() > kMaxLabel) return fail("the target name is empty or too long");

    auto session = Session::open();
    if (!session) return std::unexpected(session.error());
    ErrorHolder err;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        session->service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err.e));
    if (!collection.get()) return fail(err.e ? "the default collection cannot be opened: " + err.text()
                                             : std::string("the vault has no default collection"));
    if (secret_collection_get_locked(collection.get())) return fail("the vault is locked");

    GHashTable* attrs = secret_attributes_build(schema(), "service", svc.c_str(), "account", account.c_str(), nullptr);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attrs, label.c_str(), value,
                                                        SECRET_ITEM_CREATE_REPLACE, nullptr, &err.e));
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    if (!item.get()) return fail("the entry cannot be written: " + err.text());
    return {};
  }

  std::expected<void, SecretError> remove(const std::string& svc, const std::string& account) override {
    auto session = Session::open();
    if (!session) return std::unexpected(session.error());
    auto items = session->search(svc, account);
    if (!items) return std::unexpected(items.error());
    std::expected<void, SecretError> result;
    for (GList* l = *items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        result = fail("the vault is locked");
        break;
      }
      ErrorHolder err;
      if (!secret_item_delete_sync(item, nullptr, &err.e)) {
        result = fail("the entry cannot be removed: " + err.text());
        break;
      }
    }
    free_items(*items);
    return result;
  }
};

}  // namespace

std::shared_ptr<SecretStore> system_secret_store() { return std::make_shared<SystemSecretStore>(); }

}  // namespace platform
