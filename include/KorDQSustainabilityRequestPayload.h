// KorDQSustainabilityRequestPayload: the form fields of one request body, as name/value pairs
// of narrow strings, written as name=value pairs joined by "&". Nothing is encoded when the
// body is written: encode values that may hold "&", "=", "+", "%" or blanks with
// KorDQSustainabilityToolbox::EncodeURI first.
//
// A payload made by the default constructor carries the fields that identify the user and the
// PLM server: "10X-Forwarded-Host", "serverTavrel", "urlTavrel", "ticketTavrel" and "userID",
// each when the environment gives it and each percent-encoded once; "serverTavrel", "urlTavrel"
// and the forwarded host without any userinfo of their URL ("https://plm.example", never
// "https://alice:pw@plm.example": the body may go to another host). A component; one thread
// at a time. No operation lets an exception out: out of memory gives KOR_E_OUTOFMEMORY (the
// fields unchanged) or the empty text; a default constructor that runs out of memory leaves a
// payload without fields that the recurrent-call client refuses to send (KOR_E_OUTOFMEMORY).
//
//   KorDQSustainabilityRequestPayload* p = new KorDQSustainabilityRequestPayload();
//   p->SetElement("Domain", "Cars");
//   KorUnicodeString body = p->toString();
//   p->Release();
#ifndef KorDQSustainabilityRequestPayload_h
#define KorDQSustainabilityRequestPayload_h

#include <string>
#include <unordered_map>

#include "KorDQSustainabilityComponent.h"
#include "KorUnicodeString.h"

class KORDQ_API KorDQSustainabilityRequestPayload : public KorBaseUnknown {
  KORDQ_DECLARE_COMPONENT(KorDQSustainabilityRequestPayload)
 public:
  KorDQSustainabilityRequestPayload();
  // A copy carries every field of the source, as assignment does.
  KorDQSustainabilityRequestPayload(const KorDQSustainabilityRequestPayload& other);
  KorDQSustainabilityRequestPayload& operator=(const KorDQSustainabilityRequestPayload& other);
  ~KorDQSustainabilityRequestPayload() override;

  KorHRESULT SetElement(const std::string& name, const std::string& value);  // 0
  KorHRESULT GetElement(const std::string& name, std::string& value);        // 0; adds an absent name empty
  KorUnicodeString toString() const;

 private:
  friend class KorDQSustainabilityWebserviceRCClient;  // refuses to send an incomplete payload
  void AddDefaultFields();
  KorUnicodeString Body() const;

  std::unordered_map<std::string, std::string> fields_;
  bool incomplete_ = false;  // the default fields could not be made for want of memory
};

#endif
