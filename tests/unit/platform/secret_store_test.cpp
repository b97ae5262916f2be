// The vault against a real gnome-keyring-daemon on a private session bus.
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/unit/shared-signin/private_vault.h"

namespace {

using testing_support::EnvGuard;
using testing_support::PrivateVault;

std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// GLib drops the process's bus connection once its last user has gone, which it learns of on the
// default main context; run it so that the next test in this process connects to its own bus.
void let_connection_go() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Points this process (and the children it starts) at the private bus for the test's life.
struct OnBus {
  explicit OnBus(const PrivateVault& v) {
    for (const auto& [k, val] : v.env()) guards.push_back(std::make_unique<EnvGuard>(k, val));
  }
  std::vector<std::unique_ptr<EnvGuard>> guards;
};

constexpr const char* kService = "ir.kelvo.test.vault";

class KeyringVault : public ::testing::Test {
 protected:
  void SetUp() override {
    vault = PrivateVault::start(true);
    ASSERT_TRUE(vault) << "private bus with gnome-keyring-daemon did not start";
    on_bus = std::make_unique<OnBus>(*vault);
    store = platform::system_secret_store();
  }
  void TearDown() override { let_connection_go(); }
  std::unique_ptr<PrivateVault> vault;
  std::unique_ptr<OnBus> on_bus;
  std::shared_ptr<platform::SecretStore> store;
};

TEST_F(KeyringVault, StoresReadsReplacesAndDeletes) {
  auto missing = store->read(kService, "shared");
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_FALSE(missing->has_value());

  // Bytes with zeros in them, as UTF-16 text has.
  std::vector<unsigned char> first = {'{', 0, '}', 0, 0xFF, 0x00, 0x01};
  ASSERT_TRUE(store->write(kService, "shared", "shared.ir.kelvo.test.vault", first).has_value());
  auto back = store->read(kService, "shared");
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ(**back, first);

  // Another account of the same service is another entry.
  EXPECT_FALSE(store->read(kService, "other")->has_value());

  ASSERT_TRUE(store->write(kService, "shared", "shared.ir.kelvo.test.vault", bytes("second")).has_value());
  EXPECT_EQ(**store->read(kService, "shared"), bytes("second"));

  // One entry after the replacement, found by its attributes and labelled with the target name.
  auto listed = platform::run_and_wait(
      "secret-tool", {"search", "--all", "service", kService, "account", "shared"},
      {.out = platform::Stdio::capture, .err = platform::Stdio::capture});
  ASSERT_TRUE(listed.has_value());
  std::string all = listed->out + listed->err;
  EXPECT_NE(all.find("label = shared.ir.kelvo.test.vault"), std::string::npos) << all;
  EXPECT_EQ(all.find("label ="), all.rfind("label =")) << all;

  ASSERT_TRUE(store->remove(kService, "shared").has_value());
  EXPECT_FALSE(store->read(kService, "shared")->has_value());
  EXPECT_TRUE(store->remove(kService, "shared").has_value()) << "deleting a missing entry succeeds";
}

TEST_F(KeyringVault, RefusesASecretLongerThan2560Bytes) {
  ASSERT_TRUE(store->write(kService, "shared", "t", bytes("old")).has_value());
  auto too_long = store->write(kService, "shared", "t", std::vector<unsigned char>(2561, 'a'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_NE(too_long.error().message.find("2560"), std::string::npos);
  EXPECT_EQ(**store->read(kService, "shared"), bytes("old")) << "nothing is written";

  std::vector<unsigned char> limit(2560, 'b');
  ASSERT_TRUE(store->write(kService, "shared", "t", limit).has_value());
  EXPECT_EQ(**store->read(kService, "shared"), limit);
}

// Another program may store more than we ever write; reading keeps one byte past the limit, so
// that the caller sees it is too long, and nothing of the rest.
TEST_F(KeyringVault, ReadsAtMostOneBytePastTheLimit) {
  for (std::size_t size : {std::size_t{2561}, std::size_t{16} << 20}) {
    std::vector<unsigned char> big(size);
    for (std::size_t i = 0; i < size; ++i) big[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(PrivateVault::store_unchecked(kService, "shared", big)) << size;
    auto back = store->read(kService, "shared");
    ASSERT_TRUE(back.has_value() && back->has_value()) << size;
    EXPECT_EQ(**back, std::vector<unsigned char>(big.begin(), big.begin() + 2561)) << size;
  }
}

TEST_F(KeyringVault, ALockedCollectionIsAnErrorNotAPrompt) {
  ASSERT_TRUE(store->write(kService, "shared", "t", bytes("kept")).has_value());
  ASSERT_TRUE(vault->lock_all());
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->read(kService, "shared").has_value());
  EXPECT_FALSE(store->write(kService, "shared", "t", bytes("new")).has_value());
  EXPECT_FALSE(store->remove(kService, "shared").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(NoSecretService, EveryOperationIsAnError) {
  auto vault = PrivateVault::start(false);
  ASSERT_TRUE(vault);
  OnBus on_bus(*vault);
  auto store = platform::system_secret_store();
  auto started = std::chrono::steady_clock::now();
  auto read = store->read(kService, "shared");
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().message.empty());
  EXPECT_FALSE(store->write(kService, "shared", "t", bytes("x")).has_value());
  EXPECT_FALSE(store->remove(kService, "shared").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(vault->name_has_owner("org.freedesktop.secrets")) << "nothing was activated";
  let_connection_go();
}

TEST(NoSessionBus, EveryOperationIsAnError) {
  testing_support::TempDir dir;
  EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string());
  auto store = platform::system_secret_store();
  EXPECT_FALSE(store->read(kService, "shared").has_value());
  EXPECT_FALSE(store->write(kService, "shared", "t", bytes("x")).has_value());
  EXPECT_FALSE(store->remove(kService, "shared").has_value());
}

}  // namespace
