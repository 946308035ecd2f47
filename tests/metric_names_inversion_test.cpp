// GetMetricNLS's inverted object, built straight from the parsed members, checked against the
// inversion written with the object model's plain operations (the key set of GetKeys, one read
// per key, Has / GetJsonType / PutString / PutArray), member by member and in order, for
// resources that take every branch: shared texts, values that are not strings, repeated
// names, zero bytes in names and texts, bytes that are not UTF-8, and texts that are no object.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQTestHelpers.h"
#include "KorOmxJsonArray.h"
#include "KorOmxJsonObject.h"
#include "KorOmxOSet.h"
#include "KorOmxUTF8String.h"
#include "TestSupport.h"

namespace {

using namespace std::string_literals;
using Utilities = KorDQSustainabilityWebServicesUtilities;

// The resource read as GetSustainabilityNLSReference reads it, then inverted one key at a time.
KorOmxJsonObject Reference(const std::string& bytes) {
  KorOmxJsonObject names;
  names.LoadFromString(KorOmxUTF8String(KorUnicodeString(bytes.data(), bytes.size())));
  KorOmxOSet<KorUnicodeString> keys;
  names.GetKeys(keys);
  KorOmxJsonObject inverted;
  for (const KorUnicodeString& key : keys) {
    KorUnicodeString display;
    names.GetString(key, display);
    if (!inverted.Has(display)) {
      inverted.PutString(display, key);
    } else if (inverted.GetJsonType(display) == KorOmxJsonType_String) {
      KorUnicodeString earlier;
      inverted.GetString(display, earlier);
      KorOmxJsonArray shared;
      shared.PutString(key);
      shared.PutString(earlier);
      inverted.PutArray(display, shared);
    } else if (inverted.GetJsonType(display) == KorOmxJsonType_Array) {
      KorOmxJsonArray shared;
      inverted.GetJsonArray(display, shared);
      shared.PutString(key);
      inverted.PutArray(display, shared);
    }
  }
  return inverted;
}

// Many metrics with texts shared by up to four keys, some values that are not strings and some
// text beyond ASCII, in a fixed pseudo-random order; `repeatNames` also gives about one metric
// in twenty the key of an earlier one, and `extra` is added as the last member.
std::string ManyMetrics(bool repeatNames = false, const std::string& extra = "") {
  std::string text = "{";
  unsigned seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned pick = (seed >> 8) % 1000;
    char key[32];
    std::snprintf(key, sizeof key, "KPI.M%05d", repeatNames && pick % 20 == 7 ? i / 3 : i);
    text += i ? ",\"" : "\"";
    text += key;
    text += "\":";
    if (pick < 30) {
      text += pick < 10 ? "null" : pick < 20 ? "17" : "[\"x\"]";
    } else {
      char display[48];
      std::snprintf(display, sizeof display, "\"Text %u \xC3\xA9\"", pick % 700);  // about one in four shared
      text += display;
    }
  }
  return text + extra + "}";
}

class MetricNamesInversion : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    char pattern[] = "/tmp/kordq-metric-names-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ / "webapps/KPICore/assets/nls/KPIMetricNLS_en.json";
    std::filesystem::create_directories(file_.parent_path());
    UseSession(boost::json::object{{"args", boost::json::object{{"Url", "file://" + dir_.string()}}}});
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    PlatformTest::TearDown();
  }
  void Serve(const std::string& bytes) const { std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes; }

  std::filesystem::path dir_, file_;
};

TEST_F(MetricNamesInversion, MatchesTheInversionKeyByKey) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"shared texts",
       R"({"kA":"Shared","kB":"Shared","kC":"Shared","kD":"Solo","kG":"Pair","kH":"Pair","kI":"Shared"})"},
      {"values that are not strings",
       R"({"kE":1,"kF":null,"kI":{"x":"Solo"},"kJ":["Solo"],"kK":true,"kL":"","":"Nameless"})"},
      {"a repeated name keeps its first place and last value", R"({"a":"X","b":"Y","a":"Y","c":"X"})"},
      {"escapes and text beyond ASCII",
       R"({"\u00e9t\u00e9":"Caf\u00e9","k\"q":"Caf\u00e9","\ud83d\ude00":"tab\there"})"},
      {"a text ends at a zero byte", R"({"k1":"Solo\u0000tail","k2":"Solo","k3":"\u0000"})"},
      {"a name cut at a zero byte meets the name it was cut to", R"({"k\u0000x":"Solo","k":"Other","j":"Solo"})"},
      {"two names cut to the same one", R"({"a\u00001":"X","a\u00002":"Y","b":"X"})"},
      {"bytes that are not UTF-8 are replaced before parsing", "{\"k\xFF\":\"ab\xC3\",\"j\":\"ab\xEF\xBF\xBD\"}"},
      {"a zero byte after the object", "{\"k\":\"Solo\"}"s + '\0' + "garbage"},
      {"no members", "{}"},
      {"not an object", R"(["kD","Solo"])"},
      {"not JSON", R"({"kD":)"},
      {"empty resource", ""},
      {"a name written with escapes is the same name", R"({"kA":"X","k\u0041":"Y","kB":"X"})"},
      {"texts written with escapes are the same text",
       R"({"kA":"Caf\u00e9","kB":"Caf\u00c9","kC":"Caf\u00e9","kD":"Café"})"},
      {"values nested deep", R"({"kA":[[[["Solo"]]]],"kB":{"x":{"y":"Solo"}},"kC":"Solo"})"},
      {"many metrics", ManyMetrics()},
      {"many metrics, some keys repeated", ManyMetrics(true)},
      {"many metrics and a name cut at a zero byte", ManyMetrics(true, R"(,"KPI.M00001\u0000x":"Text 3 \u00e9")")},
      {"many metrics and a text cut at a zero byte", ManyMetrics(false, R"(,"KPI.Last":"Text 5 \u00e9\u0000x")")},
  };
  Owned<Utilities> u = Make<Utilities>();  // no tenant: the constructor sends nothing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.bytes);
    const KorOmxJsonObject expected = Reference(c.bytes);
    std::optional<KorOmxJsonObject> cache;
    KorUnicodeString unused, result;
    u->GetMetricNLS(unused, "Solo", result, cache);
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(cache->ToString().Utf8(), expected.ToString().Utf8());
  }
}

}  // namespace
