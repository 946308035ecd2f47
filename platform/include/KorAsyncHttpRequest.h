// KorAsyncHttpRequest: one HTTP request for the task service, and its result.
//
// A transport failure (refused, reset, time-out, TLS) is not a result: the task service
// reports it as a negative code. Any HTTP status, 404 and 500 included, is a normal result.
#ifndef KorAsyncHttpRequest_h
#define KorAsyncHttpRequest_h

#include <cstdint>
#include <memory>
#include <string>

#include "KorAsyncRequest.h"
#include "KorOmxArray.h"
#include "KorSysMultiBuffer.h"
#include "KorSysTSUnicodeString.h"
#include "KorUnicodeString.h"

class KOR_PLATFORM_API KorAsyncHttpRequest : public KorAsyncRequest {
 public:
  struct KOR_PLATFORM_API Params {
    std::int32_t Method = 0;  // 1 GET, anything else POST
    KorSysTSUnicodeString URL;
    KorOmxArray<KorUnicodeString> HeaderLines;  // whole lines "Name:value", sent unchanged
    KorSysTSUnicodeString PostData;             // the body; only sent when HasPostData
    bool HasPostData = false;
    void SetPostData(const char* data) {
      PostData = KorSysTSUnicodeString(data);
      HasPostData = true;
    }
  };

  class KOR_PLATFORM_API Result {
   public:
    Result() = default;
    // `answer` may be null: no body, no status line, no headers.
    Result(std::int32_t status, std::shared_ptr<KorHttpAnswerBytes> answer);
    // Copies share the answer (nothing of it is copied); only the task service's own result is
    // a silent holder.
    Result(const Result& other);
    Result& operator=(const Result& other);
    ~Result();
    std::int32_t GetHTTPStatusCode() const noexcept { return status_; }
    // The status line, the response header block and the body (null when the answer had no
    // body, or when a receiver has taken the bytes over). The receiver releases the buffer.
    KorHRESULT GetHTTPFullAnswer(KorSysTSUnicodeString& statusLine, KorSysTSUnicodeString& headers,
                                 KorSysMultiBuffer*& body) const;
    // For the task service: this result will not read its body again, so a buffer made from
    // it may take the bytes over once every other holder is gone.
    void MarkSilent() noexcept;

   private:
    std::int32_t status_ = 0;
    std::shared_ptr<KorHttpAnswerBytes> body_;
    bool silent_ = false;
  };

  explicit KorAsyncHttpRequest(const Params& params);
  // Takes the caller's texts over: a request made for one exchange need not copy its URL,
  // header lines and body.
  explicit KorAsyncHttpRequest(Params&& params);
  const Params& GetParams() const noexcept { return params_; }

  // One-byte option: 1 lets the service keep the connection open for later exchanges.
  std::uint8_t _KeepAlive = 0;

 protected:
  ~KorAsyncHttpRequest() override;

 private:
  Params params_;
};

#endif
