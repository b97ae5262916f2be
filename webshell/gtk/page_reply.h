#pragma once
// The answer to one page call: a JSON envelope returned on the script message's reply, which
// the page API unpacks into the settled promise.
#include <webkit2/webkit2.h>

#include "webshell/invoke.h"

namespace webshell::gtk {

class GtkResolver final : public Resolver {
 public:
  GtkResolver(WebKitScriptMessageReply* reply, JSCContext* context);
  ~GtkResolver() override;

 protected:
  void send(bool ok, Json value) override;

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace webshell::gtk
