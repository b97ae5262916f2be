#pragma once
// A page's command call as handlers receive it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webshell/app.h"
#include "webshell/json.h"
#include "webshell/window.h"

namespace webshell {

// Settles the page's promise once; later calls are ignored. Thread-safe.
class Resolver {
 public:
  virtual ~Resolver() = default;
  void resolve(Json value) {
    if (!settled_.exchange(true)) send(true, std::move(value));
  }
  void reject(std::string error) {
    if (!settled_.exchange(true)) send(false, Json(std::move(error)));
  }
  bool settled() const { return settled_; }

 protected:
  virtual void send(bool ok, Json value) = 0;

 private:
  std::atomic<bool> settled_{false};
};

struct InvokeBody {
  bool raw = false;
  Json json = Json::object();      // the named arguments when !raw
  std::vector<std::uint8_t> bytes;  // the payload when raw
};

struct InvokeMessage {
  std::string command;
  InvokeBody body;
  Window window;  // the calling window with its web view
  App app;
  std::shared_ptr<Resolver> resolver;
  // The calling document, as the bridge names it; its event listeners belong to it alone.
  std::string document;
};

// Gives true when it handled the call (whatever the outcome), false when it knows no such command.
using InvokeHandler = std::function<bool(InvokeMessage&)>;

}  // namespace webshell
