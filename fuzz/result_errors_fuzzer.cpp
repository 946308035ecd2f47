// GetErrors over any answer: it appends exactly the non-empty objects of the "errors" array and
// a non-empty "error" object, counted independently with Boost.JSON, and reports a text that
// is not a JSON object once, leaving the list alone.
#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "KorOmxJsonObject.h"

namespace {
std::size_t ExpectedErrors(const boost::json::object& answer) {
  std::size_t n = 0;
  if (const boost::json::value* list = answer.if_contains("errors"); list && list->is_array())
    for (const boost::json::value& e : list->get_array()) n += e.is_object() && !e.get_object().empty() ? 1U : 0U;
  if (const boost::json::value* e = answer.if_contains("error"); e && e->is_object() && !e->get_object().empty()) ++n;
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kordqfuzz::Bytes(data, size));
  auto* result = new KorDQSustainabilityWebserviceResult(KorUnicodeString(text.data(), text.size()));
  std::vector<KorOmxJsonObject> errors(1);  // never cleared: what was there stays first
  errors[0].PutString("earlier", "e");
  const KorHRESULT rc = result->GetErrors(errors);
  KORDQ_FUZZ_CHECK(errors[0].OptString("earlier") == "e");

  // The answer as the result keeps it: cut at a zero byte, invalid UTF-8 replaced.
  const std::string kept = result->GetResult().Utf8();
  bool isJson = false;
  const boost::json::value parsed = kordqfuzz::ParseJson(kept, isJson);
  if (isJson && parsed.is_object()) {
    KORDQ_FUZZ_CHECK(rc == KOR_E_FAIL);
    KORDQ_FUZZ_CHECK(errors.size() == 1 + ExpectedErrors(parsed.get_object()));
    for (std::size_t i = 1; i < errors.size(); ++i) KORDQ_FUZZ_CHECK(!errors[i].IsEmpty());
    KORDQ_FUZZ_CHECK(KorPlatformTesting::Assertions().empty());
  } else {
    KORDQ_FUZZ_CHECK(rc < 0 && rc != KOR_E_FAIL);
    KORDQ_FUZZ_CHECK(errors.size() == 1);
    KORDQ_FUZZ_CHECK(KorPlatformTesting::Assertions().size() == 1);
  }
  result->Release();
  kordqfuzz::EndOfInput();
  return 0;
}
