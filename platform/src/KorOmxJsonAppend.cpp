// KorOmxJsonObject::AppendString: grows an array member in place, so that gathering many
// values under one member costs time linear in their number.
#include "KorOmxJsonImpl.h"
#include "KorOmxJsonObject.h"

KorHRESULT KorOmxJsonObject::AppendString(const KorOmxKeyString& key, const KorUnicodeString& text) {
  if (!impl_) return KOR_E_FAIL;
  const std::string_view name = key.view();
  boost::json::value* member = impl_->Find(boost::json::string_view(name.data(), name.size()));
  if (!member || !member->is_array()) return KOR_E_FAIL;
  const std::string& bytes = text.Utf8();
  member->get_array().emplace_back(boost::json::string(bytes.data(), bytes.size()));
  return KOR_S_OK;
}
