# Writes a C++ source that holds the page script and the offline template as raw string
# literals, with the maker's domain filled in. Run as: cmake -DSRC= -DOUT= -DDOMAIN= -P embed.cmake
cmake_minimum_required(VERSION 3.25)  # a script run with -P has no policies of its own: without it, while(TRUE) is false
foreach(part speech_bridge.js scope_guard.js dolvik_bridge.js)
  file(READ "${SRC}/${part}" text)
  string(APPEND page "${text}")
endforeach()
string(REPLACE "@KL_MAKER_DOMAIN@" "${DOMAIN}" page "${page}")
file(READ "${SRC}/offline.html" offline)

# A raw-string delimiter that occurs in neither text.
set(delim "klps")
set(n 0)
while(TRUE)
  string(FIND "${page}" ")${delim}\"" hit_page)
  string(FIND "${offline}" ")${delim}\"" hit_offline)
  if(hit_page EQUAL -1 AND hit_offline EQUAL -1)
    break()
  endif()
  math(EXPR n "${n} + 1")
  set(delim "klps${n}")
endwhile()

set(source "// Generated from scripts/ at build time; edit the scripts, not this file.
#include \"scripts/page_script.h\"

namespace scripts {
namespace {
constexpr char kPageScript[] = R\"${delim}(${page})${delim}\";
constexpr char kOfflineTemplate[] = R\"${delim}(${offline})${delim}\";
}  // namespace

std::string_view page_script() { return {kPageScript, sizeof kPageScript - 1}; }
std::string_view offline_template() { return {kOfflineTemplate, sizeof kOfflineTemplate - 1}; }

}  // namespace scripts
")
file(WRITE "${OUT}.tmp" "${source}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
