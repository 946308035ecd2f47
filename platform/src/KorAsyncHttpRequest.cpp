// The requests of the task service and the result of an HTTP exchange, as the completion
// callback reads it.
#include "KorAsyncHttpRequest.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "KorAsyncRequest.h"
#include "KorSysMultiBuffer.h"

// Keeps a request's parameters and gives the completion callback its view of the answer. A Result
// shares one KorHttpAnswerBytes with its copies and with the body buffers made from it. MarkSilent
// counts a Result among the holders that read no more, and that count has to be taken back when
// the Result lets go of the bytes.
KorAsyncRequest::~KorAsyncRequest() = default;

KorAsyncHttpRequest::KorAsyncHttpRequest(const Params& params)
    : KorAsyncRequest(KorAsyncRequest_HTTP), params_(params) {}

KorAsyncHttpRequest::KorAsyncHttpRequest(Params&& params)
    : KorAsyncRequest(KorAsyncRequest_HTTP), params_(std::move(params)) {}

KorAsyncHttpRequest::~KorAsyncHttpRequest() = default;

KorAsyncHttpRequest::Result::Result(std::int32_t status, std::shared_ptr<KorHttpAnswerBytes> answer)
    : status_(status), body_(std::move(answer)) {}

KorAsyncHttpRequest::Result::Result(const Result& other) : status_(other.status_), body_(other.body_) {}

// The mark belongs to the old bytes, so it is taken back before body_ changes, and it is not
// copied from `other`.
KorAsyncHttpRequest::Result& KorAsyncHttpRequest::Result::operator=(const Result& other) {
  if (this == &other) return *this;
  if (silent_ && body_) body_->silentHolders.fetch_sub(1, std::memory_order_acq_rel);
  silent_ = false;
  status_ = other.status_;
  body_ = other.body_;
  return *this;
}

KorAsyncHttpRequest::Result::~Result() {
  if (silent_ && body_) body_->silentHolders.fetch_sub(1, std::memory_order_acq_rel);
}

// Counts once however often it is called; without a body there is nothing to count.
void KorAsyncHttpRequest::Result::MarkSilent() noexcept {
  if (silent_ || !body_) return;
  silent_ = true;
  body_->silentHolders.fetch_add(1, std::memory_order_acq_rel);
}

KorHRESULT KorAsyncHttpRequest::Result::GetHTTPFullAnswer(KorSysTSUnicodeString& statusLine,
                                                          KorSysTSUnicodeString& headers,
                                                          KorSysMultiBuffer*& body) const {
  // Set first, so the caller gets null on the paths that make no buffer.
  body = nullptr;
  if (!body_) {
    statusLine = KorSysTSUnicodeString();
    headers = KorSysTSUnicodeString();
    return KOR_S_OK;
  }
  statusLine = KorSysTSUnicodeString(body_->statusLine.c_str());
  headers = KorSysTSUnicodeString(body_->headers.c_str());
  if (body_->bytes.empty()) return KOR_S_OK;  // an empty answer has no body buffer
  body = new KorSysMultiBuffer(body_);        // shares the bytes: a 50 MB answer is not copied
  return body ? KOR_S_OK : KOR_E_OUTOFMEMORY;
}
