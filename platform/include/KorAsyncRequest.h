// KorAsyncRequest: the base of the requests that the task service runs.
#ifndef KorAsyncRequest_h
#define KorAsyncRequest_h

#include "KorOmxSharable.h"

enum KorAsyncRequestType : int { KorAsyncRequest_Unknown = 0, KorAsyncRequest_HTTP = 1 };

class KOR_PLATFORM_API KorAsyncRequest : public KorOmxSharable {
 public:
  explicit KorAsyncRequest(KorAsyncRequestType type) noexcept : type_(type) {}
  KorAsyncRequestType GetRequestType() const noexcept { return type_; }

 protected:
  ~KorAsyncRequest() override;

 private:
  KorAsyncRequestType type_;
};

#endif
