/*
 * Builds a throwaway D-Bus session under a temporary directory and, on request, runs a keyring
 * daemon on it. Start-up goes in steps, each waiting for the one before: directories and config,
 * the bus until its socket exists, then the keyring until it owns its bus name. Callers put the
 * variables from env() into their own environment or a child's to join the bus. The name query and
 * the locking connect by address and work without that, while storing a secret goes through the
 * environment of the calling process.
 */
#pragma once
// A private session bus for the vault tests, with a real gnome-keyring-daemon on it or with no
// Secret Service at all. The bus's config has no service folders, so nothing is ever activated.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

#include "tests/unit/shared-signin/test_support.h"

namespace testing_support {

// The constructor is private, so start() is the one way to get an instance, and a non-null result
// means that everything asked for is up. The daemons live as long as the object.
class PrivateVault {
 public:
  // Starts the bus and, when asked, an unlocked keyring; nullptr when either cannot start.
  static std::unique_ptr<PrivateVault> start(bool with_keyring) {
    // make_unique cannot reach the private constructor. From here on, an early return of nullptr
    // also destroys v, which takes down whatever had already started.
    auto v = std::unique_ptr<PrivateVault>(new PrivateVault());
    const auto& root = v->dir_.path();
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    // The XDG rules want the runtime directory open to its owner alone.
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    // A Unix socket path has room for only about a hundred bytes, so the temporary directory's
    // path must stay short.
    v->address_ = "unix:path=" + (root / "bus").string();
    // EXTERNAL identifies a client by its user id, so no cookie file is needed. The policy lets
    // any client own any name, which the keyring needs to claim org.freedesktop.secrets.
    write_file(root / "bus.conf",
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>" + v->address_ + "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // With --nofork the process started here is the bus itself and not a parent that exits at
    // once, so bus_ keeps hold of the right process.
    v->bus_ = Daemon::start({"dbus-daemon", "--config-file=" + (root / "bus.conf").string(), "--nofork"}, {}, {},
                            {}, (root / "bus.log").string());
    // The socket file is the sign that the bus is listening; a client started earlier would find
    // nothing to connect to.
    if (!v->bus_ || !wait_until([&] { return std::filesystem::exists(root / "bus"); })) return nullptr;
    if (with_keyring) {
      // --unlock reads the password from standard input, so the keyring opens without a prompt,
      // which a test could not answer.
      v->keyring_ = Daemon::start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                  v->env(), "test-password", (root / "keyring.out").string(),
                                  (root / "keyring.err").string());
      // With no activation on this bus, a call made before the daemon owns the name would fail and
      // not wait for it. Hence the wait for the name and not just for the process.
      if (!v->keyring_ || !wait_until([&] { return v->name_has_owner("org.freedesktop.secrets"); })) return nullptr;
    }
    return v;
  }

  // What a process on this bus needs in its environment.
  std::map<std::string, std::string> env() const {
    // Home, data, config and cache all lie under the temporary root, so the keyring keeps its
    // files there and the user's own keyring stays untouched.
    const auto& root = dir_.path();
    return {{"DBUS_SESSION_BUS_ADDRESS", address_},
            {"HOME", (root / "home").string()},
            {"XDG_RUNTIME_DIR", (root / "run").string()},
            {"XDG_DATA_HOME", (root / "home/.local/share").string()},
            {"XDG_CONFIG_HOME", (root / "home/.config").string()},
            {"XDG_CACHE_HOME", (root / "home/.cache").string()}};
  }

  const std::string& address() const { return address_; }
  const std::filesystem::path& root() const { return dir_.path(); }

  bool name_has_owner(const char* name) const {
    GError* err = nullptr;
    // A connection of its own by address, so the answer concerns this bus whatever session bus the
    // calling process uses. The message bus flag makes GIO register with the bus, which must come
    // before any other call.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    // No connection counts as "not owned", so that start() can simply ask again until its wait
    // ends.
    if (!c) {
      g_clear_error(&err);
      return false;
    }
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    bool owned = false;
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    g_clear_error(&err);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return owned;
  }

  // Stores a secret as any program on the bus may, past the limits that this program keeps to.
  // The process must be on this bus (its environment from env()).
  static bool store_unchecked(const std::string& service, const std::string& account,
                              const std::vector<unsigned char>& secret) {
    // DONT_MATCH_NAME leaves the schema name out of lookups, so items are found by service and
    // account alone. The entry with the null name ends the attribute list.
    static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    GError* err = nullptr;
    // Opens a new service proxy and not the process-wide one that libsecret caches, which could
    // belong to an earlier test's bus.
    SecretService* s =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    bool ok = false;
    if (s) {
      GHashTable* attrs =
          secret_attributes_build(&schema, "service", service.c_str(), "account", account.c_str(), nullptr);
      // The length is passed because the secret is bytes, not a C string: "A" in UTF-16LE is 41
      // 00, and a search for the terminator would stop there.
      SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                            static_cast<gssize>(secret.size()), "application/octet-stream");
      ok = secret_service_store_sync(s, &schema, attrs, SECRET_COLLECTION_DEFAULT, "unchecked", value, nullptr,
                                     &err);
      // The store call takes over neither the value nor the attributes, so both are released here
      // whether it worked or not.
      secret_value_unref(value);
      g_hash_table_unref(attrs);
      g_object_unref(s);
    }
    g_clear_error(&err);
    return ok;
  }

  // Locks every collection of the keyring, as a screen lock would; no prompt is involved.
  bool lock_all() const {
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!c) {
      g_clear_error(&err);
      return false;
    }
    // GNOME's own interface is tried first because one call covers every collection without naming
    // them.
    GVariant* r = g_dbus_connection_call_sync(c, "org.gnome.keyring", "/org/freedesktop/secrets",
                                              "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                              "LockAll", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                              &err);
    if (!r) {
      // Fall back to the standard Lock on the login collection.
      g_clear_error(&err);
      // Clearing the error first matters, as GLib requires an empty one for the next call. This
      // route names only the login collection, in a null-terminated list of object paths.
      const gchar* paths[] = {"/org/freedesktop/secrets/collection/login", nullptr};
      r = g_dbus_connection_call_sync(c, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                      "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths),
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    }
    // True when either call got a reply; the contents of the reply are not examined.
    bool ok = r != nullptr;
    if (r) g_variant_unref(r);
    g_clear_error(&err);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return ok;
  }

 private:
  PrivateVault() = default;
  // Declared first and so destroyed last: the socket, the logs and the keyring's files stay in
  // place until both daemons have been stopped.
  TempDir dir_;
  std::string address_;
  std::optional<Daemon> bus_;      // stopped last
  std::optional<Daemon> keyring_;  // stopped first
};

}  // namespace testing_support
