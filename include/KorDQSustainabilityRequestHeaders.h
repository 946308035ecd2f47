// KorDQSustainabilityRequestHeaders: the HTTP headers of one conversation, as name/value
// pairs of narrow (byte) strings, written as header lines "Name:value" (no blank around the
// colon). Names are case-sensitive; each name has one value; the listing order is the hash
// map's and nothing may rely on it. A component: its creator releases it. One thread at a
// time.
#ifndef KorDQSustainabilityRequestHeaders_h
#define KorDQSustainabilityRequestHeaders_h

#include <string>
#include <unordered_map>

#include "KorDQSustainabilityComponent.h"
#include "KorOmxArray.h"
#include "KorUnicodeString.h"

class KORDQ_API KorDQSustainabilityRequestHeaders : public KorBaseUnknown {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityRequestHeaders)
 public:
  KorDQSustainabilityRequestHeaders();
  // A copy carries the source's headers, as assignment does.
  KorDQSustainabilityRequestHeaders(const KorDQSustainabilityRequestHeaders& other);
  KorDQSustainabilityRequestHeaders& operator=(const KorDQSustainabilityRequestHeaders& other);
  ~KorDQSustainabilityRequestHeaders() override;

  // Each operation lets no exception out; out of memory gives KOR_E_OUTOFMEMORY with the set
  // unchanged, or an empty array or text from the conversions.
  // Adds the header or replaces its value. Returns 0.
  KorHRESULT SetHeader(const std::string& name, const std::string& value);
  // The stored value; an absent name is first added with an empty value. Returns 0.
  KorHRESULT GetHeader(const std::string& name, std::string& value);

  // One header line per header.
  KorOmxArray<KorUnicodeString> toOmxArray() const;
  // All header lines back to back, with nothing between them.
  KorUnicodeString toString() const;

 private:
  std::unordered_map<std::string, std::string> headers_;
};

#endif
