#include "Version.h"

#include "KorHttpLibraryVersions.h"

#ifndef KORDQ_VERSION
#error "the build names kordq's version (KORDQ_VERSION)"
#endif

namespace kordq_cli {

std::string VersionText() {
  std::string text = "kordq " KORDQ_VERSION "\n";
  text += KorHttpLibraryVersion();
  text += '\n';
  // A libcurl built without TLS says nothing; say so rather than write an empty line.
  const std::string tls = KorTlsLibraryVersion();
  text += tls.empty() ? std::string("no TLS library") : tls;
  text += '\n';
  return text;
}

}  // namespace kordq_cli
