// The JSON writer for people (KorOmxJsonFormat) on any text: it accepts exactly what Boost.JSON
// accepts, and what it writes, indented or on one line, is JSON again with the same value;
// with masking, no credential member keeps its text.
#include <boost/json.hpp>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "KorOmxJsonFormat.h"

namespace {

// No string member named like a credential keeps a non-empty text other than the mask.
bool Masked(const boost::json::value& v) {
  if (const boost::json::array* a = v.if_array()) {
    for (const boost::json::value& e : *a)
      if (!Masked(e)) return false;
  } else if (const boost::json::object* o = v.if_object()) {
    for (const boost::json::key_value_pair& m : *o) {
      // A name holding a zero character is not the credential name it starts with.
      const std::string_view key(m.key().data(), m.key().size());
      const KorUnicodeString name(key);
      if (key.find('\0') == std::string_view::npos && m.value().is_string() && !m.value().get_string().empty() &&
          KorOmxJsonIsCredentialName(name) && m.value().get_string() != KorOmxJsonCredentialMask)
        return false;
      if (!Masked(m.value())) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kordqfuzz::Bytes(data, size);
  const KorUnicodeString text(bytes.data(), bytes.size());
  bool isJson = false;
  const boost::json::value original = kordqfuzz::ParseJson(text.Utf8(), isJson);

  for (const int indent : {2, 0}) {
    for (const bool mask : {false, true}) {
      KorOmxJsonFormatOptions options;
      options.indent = indent;
      options.maskCredentials = mask;
      KorUnicodeString out("unchanged");
      const KorHRESULT rc = KorOmxJsonFormat(text, out, options);
      KORDQ_FUZZ_CHECK((rc >= 0) == isJson);
      if (rc < 0) {
        KORDQ_FUZZ_CHECK(rc == KOR_E_INVALIDDATA && out == "unchanged");
        continue;
      }
      bool rereadOk = false;
      const boost::json::value reread = kordqfuzz::ParseJson(out.Utf8(), rereadOk);
      KORDQ_FUZZ_CHECK(rereadOk);
      if (indent == 0) KORDQ_FUZZ_CHECK(out.Utf8().find('\n') == std::string::npos);
      if (mask) {
        KORDQ_FUZZ_CHECK(Masked(reread));
      } else {
        KORDQ_FUZZ_CHECK(kordqfuzz::SameJson(original, reread));
      }
    }
  }
  const KorUnicodeString quoted = KorOmxJsonQuote(text);
  bool quotedOk = false;
  const boost::json::value q = kordqfuzz::ParseJson(quoted.Utf8(), quotedOk);
  KORDQ_FUZZ_CHECK(quotedOk && q.is_string() && std::string(q.get_string()) == text.Utf8());
  kordqfuzz::EndOfInput();
  return 0;
}
