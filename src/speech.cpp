#include "src/speech.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace shell {
namespace {

constexpr const char* kEngine = "spd-say";
constexpr std::size_t kMaxScalars = 400;

// Set once by tts_available; the answer is stored before the flag that publishes it.
std::atomic<bool> g_probed{false};
std::atomic<bool> g_available{false};

platform::ProcessOptions quiet() {
  platform::ProcessOptions options;
  options.out = platform::Stdio::discard;
  options.err = platform::Stdio::discard;
  return options;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first `n` Unicode scalar values of UTF-8 text.
std::string first_scalars(const std::string& text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (count == n) return text.substr(0, i);
    ++count;
  }
  return text;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether the text is empty once Unicode white space is trimmed from both ends.
bool blank(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

// spd-say's -100..100, 0 at the normal speed; computed in single precision.
int rate_value(float rate) {
  float r = std::fmax(rate, 0.1f);
  r = std::fmin(r, 2.0f);
  float scaled = std::round((r - 1.0f) * 100.0f);
  if (scaled < -100.0f) scaled = -100.0f;
  if (scaled > 100.0f) scaled = 100.0f;
  return static_cast<int>(scaled);
}

// "fa-IR" and "fa_IR" speak as "fa".
std::string language_part(const std::string& lang) { return lang.substr(0, lang.find_first_of("-_")); }

}  // namespace

std::optional<std::string> find_speech_engine() {
  auto probe = platform::run_and_wait("which", {kEngine}, quiet());
  if (probe && probe->exit_code == 0) return std::string(kEngine);
  return std::nullopt;
}

bool tts_available() {
  if (g_probed.load(std::memory_order_acquire)) return g_available.load(std::memory_order_relaxed);
  bool found = find_speech_engine().has_value();
  g_available.store(found, std::memory_order_relaxed);
  g_probed.store(true, std::memory_order_release);
  return found;
}

std::expected<void, std::string> tts_speak(const std::string& text, std::optional<std::string> lang,
                                           std::optional<double> rate) {
  const float speed = static_cast<float>(rate.value_or(1.0));
  auto engine = find_speech_engine();
  if (!engine) return std::unexpected(std::string("no tts backend"));

  std::string kept = first_scalars(text, kMaxScalars);
  if (blank(kept)) return {};

  // A new speech cuts the one in progress short.
  (void)platform::run_and_wait(*engine, {"-C"}, quiet());

  std::vector<std::string> args = {"-r", std::to_string(rate_value(speed))};
  if (lang) {
    args.push_back("-l");
    args.push_back(language_part(*lang));
  }
  // The text is the page's: after "--" it can never be taken for one of spd-say's options.
  args.push_back("--");
  args.push_back(std::move(kept));
  auto started = platform::spawn_detached(*engine, args, quiet());
  if (!started) return std::unexpected(started.error());
  return {};
}

void tts_stop() {
  if (auto engine = find_speech_engine()) (void)platform::run_and_wait(*engine, {"-C"}, quiet());
}

}  // namespace shell
