#pragma once
// Speech commands: the page's text read aloud through the spd-say program.
#include <expected>
#include <optional>
#include <string>

namespace shell {

// Runs `which spd-say`; the program name when it is there, else none.
std::optional<std::string> find_speech_engine();

// The first answer of the probe, kept for the life of the process.
bool tts_available();

// Speaks the first 400 characters of `text`; `rate` 1.0 is the normal speed; `lang` speaks as
// its part before the first '-' or '_', which must be empty or at most 8 ASCII letters.
// Fails with "no tts backend", then (a text with something to say, before spd-say runs) with
// "tts_speak: bad language", or with the system's error when spd-say cannot start.
std::expected<void, std::string> tts_speak(const std::string& text, std::optional<std::string> lang,
                                           std::optional<double> rate);

// Stops the speech in progress, if any engine is there.
void tts_stop();

}  // namespace shell
