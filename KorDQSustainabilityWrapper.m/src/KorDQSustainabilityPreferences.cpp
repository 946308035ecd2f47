/*
 * Finds the controller's URL in a JSON text of preferences. It walks the "preferences" array for
 * an entry with the expected name and a string value, and lets ServerGivenUrl judge that value
 * before it is handed out.
 */
#include "internal/KorDQSustainabilityPreferences.h"

#include <string>
#include <string_view>

#include "QelSysJSON.h"
#include "internal/KorDQSustainabilityTraceLines.h"
#include "internal/KorDQSustainabilityUrls.h"

namespace kdq::internal {

bool FindControllerPreference(const std::string& text, KorUnicodeString& url, KorHRESULT& parseCode) {
  QelSysJSONTokenizer tokenizer;
  parseCode = QelSysJSON::Parse(tokenizer, text.c_str());
  const QelSysJSONToken preferences = tokenizer.FindMember("preferences", nullptr);
  if (preferences.GetType() != QelSysJSON_Array) return false;
  // Entries of another shape are passed over, so one odd element does not hide a later match; a
  // matching name whose value is no string is passed over too.
  for (QelSysJSONTokenIterator it = preferences.Begin(); it != preferences.End(); ++it) {
    const QelSysJSONToken element = *it;
    if (element.GetType() != QelSysJSON_Object) continue;
    const QelSysJSONToken name = element.FindMember("name");
    if (name.GetType() != QelSysJSON_String) continue;
    if (std::string_view(name.GetRaw(), name.GetRawLength()) != "ZandorControllerURL") continue;
    const QelSysJSONToken value = element.FindMember("value");
    if (value.GetType() != QelSysJSON_String) continue;
    // The first string value decides: one that is no web address is no controller at all.
    std::string used;
    if (!ServerGivenUrl(std::string_view(value.GetRaw(), value.GetRawLength()), used)) {
      Trace("[E] ZandorControllerURL ignored: not an http or https URL");
      return false;
    }
    // Built from the text ServerGivenUrl gave back, not from the raw JSON value.
    url.BuildFromUTF8(used.data(), used.size());
    return true;
  }
  return false;
}

}  // namespace kdq::internal
