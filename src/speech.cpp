#include "src/speech.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "shared-signin/src/utf8_text.h"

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

// spd-say hands the language on as a line of its speech server's protocol, so anything but a
// plain language code could carry commands of its own to every client of that server.
bool plain_language(std::string_view part) {
  if (part.size() > 8) return false;
  return std::all_of(part.begin(), part.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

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
  if (signin::trim_space(kept).empty()) return {};

  // Refused before the engine runs, its cancel included.
  std::optional<std::string> language;
  if (lang) {
    language = language_part(*lang);
    if (!plain_language(*language)) return std::unexpected(std::string("tts_speak: bad language"));
  }

  // A new speech cuts the one in progress short.
  (void)platform::run_and_wait(*engine, {"-C"}, quiet());

  std::vector<std::string> args = {"-r", std::to_string(rate_value(speed))};
  if (language) {
    args.push_back("-l");
    args.push_back(std::move(*language));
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
