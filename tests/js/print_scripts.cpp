// Prints the embedded texts so the node suite can compare them with the files in scripts/.
#include <cstdio>
#include <cstring>

#include "scripts/page_script.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string_view text;
  if (std::strcmp(argv[1], "page") == 0) {
    text = scripts::page_script();
  } else if (std::strcmp(argv[1], "offline") == 0) {
    text = scripts::offline_template();
  } else {
    return 2;
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
