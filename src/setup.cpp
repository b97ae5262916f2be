#include "src/setup.h"

#include <cstdio>
#include <cstdlib>

#include "scripts/page_script.h"
#include "shared-signin/src/signin_start.h"
#include "src/boot_language.h"
#include "src/download_slot.h"
#include "src/page_text.h"
#include "src/product_title.h"
#include "src/signin_watch.h"
#include "url/url.h"

namespace shell {

void install_offline_page(webshell::WindowHandle& window, std::string title, std::string start_address) {
  window.on_navigation_completed([title = std::move(title), start = std::move(start_address)](
                                     webshell::WindowHandle& w, const webshell::NavigationResult& result) {
    if (result.success) return;
    if (result.error_status == 14) return;  // cancelled or replaced by another navigation
    (void)w.navigate_to_string(render_offline_page(scripts::offline_template(), title, result.error_status, start));
  });
}

webshell::Status on_setup(webshell::App& app, std::string title, std::string start_address) {
  app->manage(std::make_shared<UpdateSlot>());
  app->manage(std::make_shared<DolvikSlot>());

  // The sign-in start decides where the main window opens (a hand-off's session address).
  std::string address = signin::signin_start(start_address);

  webshell::WindowSettings main;
  main.label = "main";
  if (address.size() < 4 || !address.starts_with("http")) {
    main.app_asset = true;
    main.url = "/index.html";
  } else {
    auto parsed = url::parse(address);
    if (!parsed) {
      std::fprintf(stderr, "invalid start address\n");
      std::exit(1);
    }
    main.url = parsed->href();
  }

  const auto& config = app->context().config;
  std::string language = boot_language(std::nullopt, config.identifier, config.product_name);

  main.title = title;
  main.width = 1280;
  main.height = 800;
  main.min_size = {{480, 360}};
  main.init_scripts.push_back(main_init_script(start_address, language, scripts::page_script()));
  auto window = app->create_window(main);
  if (!window) return std::unexpected(window.error());

  if (start_address.size() >= 4 && start_address.starts_with("http"))
    install_offline_page(**window, product_title(), start_address);
  if (signin::shared_signin_mode()) start_signed_out_watch(*window, start_address);
  return {};
}

}  // namespace shell
