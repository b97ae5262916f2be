#!/usr/bin/env bash
# Fails when a program loads libcurl or OpenSSL: HTTP and TLS go through the web engine's own
# libsoup and glib-networking, and a second stack would cost every start its load time.
set -euo pipefail
status=0
for exe in "$@"; do
  libs=$(ldd "$exe")
  echo "$exe: $(grep -c '=>' <<<"$libs") libraries"
  if stray=$(grep -E '(^|/|[[:space:]])lib(curl|curl-gnutls|ssl|crypto)\.so' <<<"$libs"); then
    echo "$exe loads a second HTTP/TLS stack:" >&2
    echo "$stray" >&2
    status=1
  fi
done
exit $status
