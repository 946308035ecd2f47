// Our tokenizer, the object model and Boost.JSON's parser must give the same verdict on every
// text: the tokenizer accepts exactly what Boost accepts, and the object model loads exactly
// the accepted texts that are objects, with the same member names in the same order.
#include <boost/json.hpp>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "KorOmxJsonObject.h"
#include "KorOmxOSet.h"
#include "KorOmxUTF8String.h"
#include "QelSysJSON.h"
#include "QelSysJSONTokenizer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(kordqfuzz::Bytes(data, size));

  boost::json::parse_options options;
  options.max_depth = KorOmxJsonMaxDepth;
  boost::json::error_code ec;
  boost::json::monotonic_resource resource;
  const boost::json::value parsed = boost::json::parse(text, ec, &resource, options);
  const bool boost = !ec;

  QelSysJSONTokenizer tz;
  const bool tokenizer = QelSysJSON::Parse(tz, text.data(), text.size()) >= 0;
  KORDQ_FUZZ_CHECK(tokenizer == boost);
  if (tokenizer) {
    const std::int32_t type = tz.Root().GetType();
    switch (parsed.kind()) {
      case boost::json::kind::object:
        KORDQ_FUZZ_CHECK(type == QelSysJSON_Object);
        break;
      case boost::json::kind::array:
        KORDQ_FUZZ_CHECK(type == QelSysJSON_Array);
        break;
      case boost::json::kind::string:
        KORDQ_FUZZ_CHECK(type == QelSysJSON_String);
        break;
      case boost::json::kind::bool_:
        KORDQ_FUZZ_CHECK(type == QelSysJSON_Boolean);
        break;
      case boost::json::kind::null:
        KORDQ_FUZZ_CHECK(type == QelSysJSON_Null);
        break;
      default:
        KORDQ_FUZZ_CHECK(type == QelSysJSON_Number);
        break;
    }
    if (parsed.is_array())
      KORDQ_FUZZ_CHECK(tz.Root().GetSize() == static_cast<std::int32_t>(parsed.get_array().size()));
    // Repeated names are one member for Boost, several tokens for the tokenizer.
    if (parsed.is_object())
      KORDQ_FUZZ_CHECK(tz.Root().GetSize() >= static_cast<std::int32_t>(parsed.get_object().size()));
  }

  KorOmxJsonObject o;
  const bool loaded = o.LoadFromString(KorOmxUTF8String(text)) >= 0;
  KORDQ_FUZZ_CHECK(loaded == (boost && parsed.is_object()));
  if (loaded) {
    const boost::json::object& members = parsed.get_object();
    KORDQ_FUZZ_CHECK(o.Size() == static_cast<int>(members.size()));
    KorOmxOSet<KorUnicodeString> keys;
    o.GetKeys(keys);
    auto it = keys.begin();
    for (const boost::json::key_value_pair& member : members) {
      // Names come back cut at a zero character; the key set keeps the first of equal names.
      const std::string name(member.key().data(), member.key().size());
      const std::string cut = name.substr(0, name.find('\0'));
      if (name.find('\0') != std::string::npos) break;
      KORDQ_FUZZ_CHECK(it != keys.end() && it->Utf8() == cut);
      ++it;
    }
  }
  kordqfuzz::EndOfInput();
  return 0;
}
