// Domain to ASCII through ICU's UTS 46 implementation.
#include "url/idna.h"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace url::idna {
namespace {

struct Closer {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// Immutable once opened, so one instance serves every thread.
const UIDNA* processor() {
  static const std::unique_ptr<UIDNA, Closer> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    if (U_FAILURE(status)) {
      uidna_close(p);
      p = nullptr;
    }
    return std::unique_ptr<UIDNA, Closer>(p);
  }();
  return instance.get();
}

// ICU reports these, but URLs take them: hyphens anywhere, labels and names of any length, and
// empty labels ("a..b", "." are hosts; a wholly empty result is refused by the caller).
constexpr std::uint32_t accepted = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                   UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  const std::string invalid = "invalid domain";
  const UIDNA* idna = processor();
  if (!idna) return std::unexpected(std::string("IDNA unavailable"));
  if (domain.size() > INT32_MAX / 4) return std::unexpected(invalid);
  const auto length = static_cast<int32_t>(domain.size());
  // Mapping can lengthen a name a good deal (U+FDFA alone is 18 letters), so retry at the size
  // ICU asks for.
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(), static_cast<int32_t>(out.size()),
                                       &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~accepted) != 0) return std::unexpected(invalid);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::unexpected(invalid);
}

}  // namespace url::idna
