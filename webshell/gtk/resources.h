#pragma once
// Resources that pages hold by integer id (images so far); one table per application,
// kept in its managed state.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "webshell/app.h"

namespace webshell::gtk {

struct Resource {
  virtual ~Resource() = default;
};

struct Image final : Resource {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top to bottom
};

class ResourceTable {
 public:
  std::uint64_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint64_t id) const;
  bool close(std::uint64_t id);

  // The application's table, made on first use.
  static std::shared_ptr<ResourceTable> of(AppHandle& app);

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Resource>> items_;
};

}  // namespace webshell::gtk
