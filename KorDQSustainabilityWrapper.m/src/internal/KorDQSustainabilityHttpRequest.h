// KorDQSustainabilityHttpRequest: the library's HTTP request for the task service; one per
// exchange. Memory comes from and returns to the allocator of KorOmxSharable.
#ifndef KorDQSustainabilityHttpRequest_h
#define KorDQSustainabilityHttpRequest_h

#include <utility>

#include "KorAsyncHttpRequest.h"

class KorDQSustainabilityHttpRequest : public KorAsyncHttpRequest {
 public:
  explicit KorDQSustainabilityHttpRequest(const Params& params) : KorAsyncHttpRequest(params) {}
  explicit KorDQSustainabilityHttpRequest(Params&& params) : KorAsyncHttpRequest(std::move(params)) {}

 protected:
  ~KorDQSustainabilityHttpRequest() override;
};

#endif
