#include "KorDQSustainabilityAsyncTaskCB.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "KorAssert.h"
#include "KorDQSustainabilityInternal.h"
#include "KorSysMultiBuffer.h"

KorDQSustainabilityAsyncTaskCB::KorDQSustainabilityAsyncTaskCB() {
  kordq::Trace("[D] KorDQSustainabilityAsyncTaskCB init ");
}

KorDQSustainabilityAsyncTaskCB::~KorDQSustainabilityAsyncTaskCB() = default;

KorUnicodeString KorDQSustainabilityAsyncTaskCB::GetAnswer() {
  // The answer itself can carry a credential: it is not traced.
  kordq::Trace("[D] KorDQSustainabilityAsyncTaskCB  GetAnswer ");
  return answer_;
}

bool KorDQSustainabilityAsyncTaskCB::GetStatus() {
  kordq::Trace("[D] KorDQSustainabilityAsyncTaskCB  GetStatus ", status_ ? "1" : "0");
  return status_;
}

void KorDQSustainabilityAsyncTaskCB::OnTaskProgressed(const KorAsyncTaskContextBase_NG&, long long, long long) {
  kordq::Trace("[D] KorDQSustainabilityAsyncTaskCB  OnTaskProgressed ");
}

void KorDQSustainabilityAsyncTaskCB::OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) {
  kordq::Trace("[D] Task completed ");
  if (context.RequestType != KorAsyncRequest_HTTP)
    KorFatalErrorSimple("iAsyncTaskContext.RequestType == KorAsyncRequest_HTTP", __FILE__, __LINE__);
  kordq::Trace("[D] KorDQSustainabilityAsyncTaskCB getResult ");
  if (!context._CtxExtension) KorFatalErrorSimple("iContext._CtxExtension", __FILE__, __LINE__);

  KorAsyncHttpRequest::Result result = *context._CtxExtension;
  const std::int32_t status = result.GetHTTPStatusCode();
  KorSysTSUnicodeString statusLine, headerBlock;
  KorSysMultiBuffer* body = nullptr;
  result.GetHTTPFullAnswer(statusLine, headerBlock, body);
  kordq::Trace("[D] KorDQSustainabilityAsyncTaskCB getResult done ");

  status_ = (status == 0 || status == 200);

  if (body) {
    kordq::Trace("[D] KorDQSustainabilityAsyncTaskCB Build buffer ");
    const std::size_t size = body->GetTotalSize();
    kordq::Trace("[D] bufferSize", std::to_string(size));
    char* block = static_cast<char*>(std::malloc(size + 1));
    if (block) {
      std::size_t read = 0;
      body->Read(0, size, block, &read);
      body->Release();
      body = nullptr;
      block[read < size ? read : size] = '\0';
      // Built as a zero-terminated text: a body with a zero byte inside ends there.
      answer_ = KorUnicodeString(block);
      std::free(block);
    }
    if (body) body->Release();
  }
  std::fflush(stdout);
}
