#pragma once
// The application handle that the set-up hook and commands receive.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "webshell/context.h"
#include "webshell/json.h"
#include "webshell/runtime.h"
#include "webshell/window.h"

namespace webshell {

class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  virtual ~AppHandle() = default;

  // Managed state keyed by type. Registering a type already held keeps the held value
  // and gives false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  virtual const Context& context() const = 0;
  virtual Runtime& runtime() = 0;

  // Creates a window with its web view; from any thread.
  virtual std::expected<Window, std::string> create_window(const WindowSettings& settings) = 0;
  virtual std::optional<Window> get_window(std::string_view label) = 0;
  virtual std::vector<Window> windows() = 0;

  // Sends an event to every web view; pages hear it through their listeners.
  virtual Status emit(std::string_view event, const Json& payload) = 0;

  // Asks the event loop to end; the run gives `code`.
  virtual Status request_exit(int code) = 0;

 private:
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

using App = std::shared_ptr<AppHandle>;

}  // namespace webshell
