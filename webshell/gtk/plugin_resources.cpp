// The resources plugin: pages let go of what they hold by id.
#include "webshell/gtk/gtk_app.h"
#include "webshell/gtk/plugin_args.h"
#include "webshell/gtk/resources.h"

namespace webshell::gtk {

std::uint64_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_++;
  items_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return items_.erase(id) > 0;
}

std::shared_ptr<ResourceTable> ResourceTable::of(AppHandle& app) {
  app.manage(std::make_shared<ResourceTable>());  // keeps the held table when there is one
  return app.state<ResourceTable>();
}

namespace {

void close(InvokeMessage& m) {
  auto rid = args::required_unsigned(m, "close", "rid");
  if (args::failed(m, rid)) return;
  if (!ResourceTable::of(*m.app)->close(*rid)) {
    m.resolver->reject("close: no resource with id " + std::to_string(*rid));
    return;
  }
  m.resolver->resolve(nullptr);
}

}  // namespace

void add_resources_plugin(PluginTable& table) { table["plugin:resources|close"] = close; }

}  // namespace webshell::gtk
