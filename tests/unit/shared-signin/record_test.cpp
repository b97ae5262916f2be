// The shared record: its rules, the text written, the strict reader and the vault round trip.
#include "shared-signin/src/record.h"

#include <gtest/gtest.h>

#include "shared-signin/src/vault.h"
#include "tests/unit/shared-signin/memory_vault.h"

namespace {

using signin::SharedRecord;

// These tests take a shared record through each stage of its life: creation under the field rules,
// writing as JSON, strict parsing, and storage in an in-memory vault as UTF-16LE. Parsing and
// validity are separate steps: the parser accepts a one-character token or version 255, while
// reading through the vault applies the rules on top and gives no record for such text. The
// creation and parsing tests run over tables of cases, and the vault tests share a fixture whose
// map of entries they inspect or fill directly.
const std::string kToken16 = "abcdefghij+-./=_";  // 16 token characters
const std::string kUser = "user_01-X";

// One row of the rule table; the name appears only in failure messages, so a failing row can be
// told from its neighbours.
struct RuleCase {
  const char* name;
  std::string user_id;
  std::string refresh_token;
  bool valid;
};

// Each row varies one field and keeps the other valid, so a failure points at a single rule. Both
// limits are tried from both sides: 1 and 64 bytes pass for the user id while 0 and 65 fail, and
// 16 and 4096 pass for the token while 15 and 4097 fail. The bad characters are appended to a
// token that is already long enough, so length cannot be why those rows are refused.
TEST(SharedRecordCreate, AppliesTheFieldRules) {
  const RuleCase cases[] = {
      {"user 1 byte", "a", kToken16, true},
      {"user 64 bytes", std::string(64, 'z'), kToken16, true},
      {"user empty", "", kToken16, false},
      {"user 65 bytes", std::string(65, 'z'), kToken16, false},
      {"user with point", "a.b", kToken16, false},
      {"user with space", "a b", kToken16, false},
      {"user non-ASCII", "jos\xC3\xA9", kToken16, false},
      {"token 16 with ~", "u", "~" + std::string(15, 'A'), true},
      {"token 4096", "u", std::string(4096, 'A'), true},
      {"token 15", "u", std::string(15, 'A'), false},
      {"token 4097", "u", std::string(4097, 'A'), false},
      {"token with *", "u", kToken16 + "*", false},
      {"token with %", "u", kToken16 + "%", false},
      {"token with space", "u", kToken16 + " ", false},
      {"token with quote", "u", kToken16 + "\"", false},
  };
  for (const auto& c : cases) {
    auto r = SharedRecord::create(c.user_id, c.refresh_token);
    EXPECT_EQ(r.has_value(), c.valid) << c.name;
    if (r) {
      EXPECT_EQ(r->v, 1) << c.name;
      EXPECT_EQ(r->user_id, c.user_id);
      EXPECT_EQ(r->refresh_token, c.refresh_token);
      // A time stamped in seconds would be about a thousand times smaller and would fail here.
      EXPECT_GT(r->updated_at, 1'700'000'000'000) << "stamped with the current time in ms";
    }
  }
}

TEST(SharedRecordJson, IsTheCompactObjectInFieldOrder) {
  // Filled in directly rather than through create, which stamps the current time, so the whole
  // text can be compared, negative time included.
  SharedRecord r{1, "u-1", kToken16, -42};
  EXPECT_EQ(r.to_json(), R"({"v":1,"user_id":"u-1","refresh_token":"abcdefghij+-./=_","updated_at":-42})");
  auto back = signin::parse_shared_record(r.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user_id, "u-1");
  EXPECT_EQ(back->updated_at, -42);
}

// The text is a view with its own length because some rows hold a NUL, where a plain C string
// would end. The default time of 0 is also what the parser gives when the member is absent.
struct ReadCase {
  std::string_view text;
  bool readable;
  std::int64_t updated_at = 0;
  int v = 1;
};

// The object form takes its members in any order and skips unknown ones, but refuses a repeated
// known member. The version must be an integer from 0 to 255 and the time must fit a signed 64-bit
// integer, so 1.0, 256 and 9223372036854775808 all fail. The array form is version, user id, token
// and an optional time, with nothing after it.
TEST(SharedRecordParse, ReadsBothFormsStrictly) {
  const ReadCase cases[] = {
      // object form
      {R"({"v":1,"user_id":"u","refresh_token":"t","updated_at":5})", true, 5},
      {R"( { "updated_at" : 7 , "refresh_token":"t", "user_id":"u", "v":1 } )", true, 7},
      {R"({"v":1,"user_id":"u","refresh_token":"t"})", true, 0},
      {R"({"v":1,"extra":{"a":[1,{"b":2.5}]},"user_id":"u","refresh_token":"t","more":"x"})", true, 0},
      {R"({"v":1,"user_id":"u","refresh_token":"t","updated_at":-9223372036854775808})", true,
       INT64_MIN},
      {R"({"v":1,"user_id":"u","refresh_token":"t","updated_at":9223372036854775807})", true, INT64_MAX},
      {R"({"v":255,"user_id":"u","refresh_token":"t"})", true, 0, 255},
      {R"({"v":0,"user_id":"u","refresh_token":"t"})", true, 0, 0},
      {R"({"user_id":"u","refresh_token":"t"})", false},
      {R"({"v":"1","user_id":"u","refresh_token":"t"})", false},
      {R"({"v":1.0,"user_id":"u","refresh_token":"t"})", false},
      {R"({"v":256,"user_id":"u","refresh_token":"t"})", false},
      {R"({"v":-1,"user_id":"u","refresh_token":"t"})", false},
      {R"({"v":1,"user_id":7,"refresh_token":"t"})", false},
      {R"({"v":1,"user_id":"u","refresh_token":["t"]})", false},
      {R"({"v":1,"user_id":"u","refresh_token":"t","updated_at":"5"})", false},
      {R"({"v":1,"user_id":"u","refresh_token":"t","updated_at":5.0})", false},
      {R"({"v":1,"user_id":"u","refresh_token":"t","updated_at":9223372036854775808})", false},
      {R"({"v":1,"user_id":"u","user_id":"w","refresh_token":"t"})", false},
      {R"({"v":1,"user_id":"u","refresh_token":"t"} x)", false},
      {R"({"v":1,"user_id":"u","refresh_token":"t",})", false},
      // only JSON white space around the value: a byte-order mark is none
      {"\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"t\"}", false},
      {"\xEF\xBB\xBF[1,\"u\",\"t\"]", false},
      {"[1,\"u\",\"t\"]\xEF\xBB\xBF", false},
      {"\xC2\xA0[1,\"u\",\"t\"]", false},
      {"\t\r\n [1,\"u\",\"t\"]\t\r\n ", true},
      // nor is a NUL, which the JSON library would take for the end of the text
      {std::string_view("[1,\"u\",\"t\"]\0", 12), false},
      {std::string_view("{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"t\"}\0{\"v\":2}", 49), false},
      // array form
      {R"([1,"u","t"])", true, 0},
      {R"([1,"u","t",99])", true, 99},
      {R"([1,"u"])", false},
      {R"([1,"u","t",99,0])", false},
      {R"([1,"u","t"] ])", false},
      {R"([1,"u","t",[99]])", false},
      {R"(["1","u","t"])", false},
      // neither
      {R"("u")", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = signin::parse_shared_record(c.text);
    EXPECT_EQ(r.has_value(), c.readable) << c.text;
    // A row that was read against expectation is already reported above; its fields have no
    // expected values to compare.
    if (r && c.readable) {
      EXPECT_EQ(r->user_id, "u") << c.text;
      EXPECT_EQ(r->refresh_token, "t") << c.text;
      EXPECT_EQ(r->updated_at, c.updated_at) << c.text;
      EXPECT_EQ(r->v, c.v) << c.text;
    }
  }
}

// The vault entry holds the text as UTF-16LE; the reading rules sit on top of the bytes.
class VaultRecord : public ::testing::Test {
 protected:
  // Declared before the context, whose initializer uses it: members are initialized in order of
  // declaration. The tests keep this pointer to look at the entries and to switch failures on.
  std::shared_ptr<testing_support::MemoryVault> vault = std::make_shared<testing_support::MemoryVault>();
  signin::SigninContext ctx{signin::credential_ids(), "/nonexistent", signin::kLockWait,
                            signin::signin_http_client("https://127.0.0.1:9"), vault};

  // Writes into the map without going through store_secret, so a test can plant bytes that are not
  // valid UTF-16.
  void put_bytes(std::vector<unsigned char> b) { vault->entries[{ctx.ids.service, "shared"}] = {"l", std::move(b)}; }
  // The conversion result is used unchecked, so this is only for texts that convert.
  void put_text(const std::string& s) { put_bytes(*signin::to_utf16le(s)); }
};

TEST_F(VaultRecord, UsesTheMakersIdentifiersAndTargetName) {
  EXPECT_EQ(signin::service_identifier("kelvo.ir"), "ir.kelvo.desktop.signin");
  EXPECT_EQ(ctx.ids.service, "localhost.kelvo.desktop.signin");  // the test build's maker domain
  EXPECT_EQ(ctx.ids.account, "shared");

  auto rec = SharedRecord::create(kUser, kToken16);
  ASSERT_TRUE(signin::store_secret(ctx, rec->to_json()).has_value());
  const auto& entry = vault->entries.at({ctx.ids.service, "shared"});
  // The label is the account, a point and the service identifier.
  EXPECT_EQ(entry.label, "shared.localhost.kelvo.desktop.signin");
  // UTF-16LE: every ASCII character followed by a zero byte, no terminator.
  ASSERT_EQ(entry.secret.size(), rec->to_json().size() * 2);
  EXPECT_EQ(entry.secret[0], '{');
  EXPECT_EQ(entry.secret[1], 0);

  auto back = signin::read_shared_record(ctx);
  // The outer value says that the read worked, the inner one that a valid record was found; both
  // must hold before the fields are used.
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->refresh_token, kToken16);
  EXPECT_EQ((*back)->updated_at, rec->updated_at);
}

// An outer error means the vault failed or the bytes do not decode. An absent entry, or text that
// decodes but is no valid record, is a success holding nothing.
TEST_F(VaultRecord, ReadingGivesErrorNoneOrRecord) {
  EXPECT_FALSE(signin::read_shared_record(ctx)->has_value()) << "no entry";

  put_text(R"([1,"u1",")" + kToken16 + R"("])");
  EXPECT_TRUE(signin::read_shared_record(ctx)->has_value()) << "array of three";

  // All four decode as UTF-16 and fail later: version 2, a point in the user id, no JSON, and a
  // byte-order mark. Reading does not delete them.
  for (const std::string& bad : std::vector<std::string>{R"({"v":2,"user_id":"u1","refresh_token":")" + kToken16 + R"("})",
                                R"({"v":1,"user_id":"u.1","refresh_token":")" + kToken16 + R"("})",
                                std::string("not json"),
                                "\xEF\xBB\xBF[1,\"u1\",\"" + kToken16 + "\"]"}) {  // stored after a byte-order mark
    put_text(bad);
    auto r = signin::read_shared_record(ctx);
    ASSERT_TRUE(r.has_value()) << bad;
    EXPECT_FALSE(r->has_value()) << bad;
    EXPECT_TRUE(vault->entries.count({ctx.ids.service, "shared"})) << "left in place";
  }

  put_bytes({'[', 0, '1'});
  EXPECT_FALSE(signin::read_shared_record(ctx).has_value()) << "odd length is an error";
  // Little-endian, the first two bytes are 0xD800, a high surrogate, and the letter after it is
  // not the low surrogate it needs.
  put_bytes({0x00, 0xD8, 'a', 0});
  EXPECT_FALSE(signin::read_shared_record(ctx).has_value()) << "unpaired surrogate is an error";

  vault->fail_read = true;
  EXPECT_FALSE(signin::read_shared_record(ctx).has_value());
}

TEST_F(VaultRecord, NonAsciiSurvivesTheUtf16RoundTrip) {
  // U+00E9 (2 bytes UTF-8) and U+1F600 (a surrogate pair); used in an extra member of the record.
  std::string text = "{\"v\":1,\"n\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"user_id\":\"u\",\"refresh_token\":\"" + kToken16 + "\"}";
  auto bytes = *signin::to_utf16le(text);
  // The two characters take 6 bytes in UTF-8 (2 + 4) and 3 code units in UTF-16 (1 + 2). Every
  // other byte is one unit, and each unit is two bytes.
  EXPECT_EQ(bytes.size(), (text.size() - 6 + 1 + 2) * 2);
  EXPECT_EQ(*signin::from_utf16le(bytes), text);
  put_bytes(bytes);
  EXPECT_TRUE(signin::read_shared_record(ctx)->has_value());
}

TEST_F(VaultRecord, ATextPastTheLimitIsRefusedBeforeWriting) {
  // A 4096-byte token passes the rules but not the store.
  auto big = SharedRecord::create(kUser, std::string(4096, 'A'));
  ASSERT_TRUE(big);
  auto stored = signin::store_secret(ctx, big->to_json());
  ASSERT_FALSE(stored.has_value());
  // The limit counts stored bytes, two for each ASCII character, so this token alone needs 8192.
  EXPECT_NE(stored.error().find("2560"), std::string::npos);
  EXPECT_EQ(vault->writes, 0);

  // 1,280 characters is exactly the limit.
  EXPECT_TRUE(signin::store_secret(ctx, std::string(1280, 'x')).has_value());
  // One character more makes 2562 bytes.
  EXPECT_FALSE(signin::store_secret(ctx, std::string(1281, 'x')).has_value());

  // The text is far below the limit, so the error can only come from the vault.
  vault->fail_write = true;
  EXPECT_FALSE(signin::store_secret(ctx, "{}").has_value());
  vault->fail_remove = true;
  EXPECT_FALSE(signin::delete_secret(ctx).has_value());
}

}  // namespace
