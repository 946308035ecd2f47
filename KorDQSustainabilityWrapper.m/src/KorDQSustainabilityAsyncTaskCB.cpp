#include "KorDQSustainabilityAsyncTaskCB.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "KorAssert.h"
#include "KorHttpDiagnostics.h"
#include "KorSysMultiBuffer.h"
#include "internal/KorDQSustainabilityExchange.h"
#include "internal/KorDQSustainabilityGuard.h"
#include "internal/KorDQSustainabilityTraceLines.h"

KorDQSustainabilityAsyncTaskCB::KorDQSustainabilityAsyncTaskCB() {
  kdq::internal::Trace("[D] KorDQSustainabilityAsyncTaskCB init ");
}

KorDQSustainabilityAsyncTaskCB::~KorDQSustainabilityAsyncTaskCB() = default;

KorUnicodeString KorDQSustainabilityAsyncTaskCB::GetAnswer() {
  // The answer itself can carry a credential: it is not traced.
  kdq::internal::Trace("[D] KorDQSustainabilityAsyncTaskCB  GetAnswer ");
  return kdq::internal::Guarded([this] { return answer_; }, [](bool) noexcept { return KorUnicodeString(); });
}

bool kdq::internal::CallbackAnswer::OutOfMemory(const KorDQSustainabilityAsyncTaskCB& callback) noexcept {
  return callback.outOfMemory_;
}

KorUnicodeString kdq::internal::CallbackAnswer::Take(KorDQSustainabilityAsyncTaskCB& callback) {
  kdq::internal::Trace("[D] KorDQSustainabilityAsyncTaskCB  GetAnswer ");
  return std::move(callback.answer_);
}

bool KorDQSustainabilityAsyncTaskCB::GetStatus() {
  kdq::internal::Trace("[D] KorDQSustainabilityAsyncTaskCB  GetStatus ", status_ ? "1" : "0");
  return status_;
}

void KorDQSustainabilityAsyncTaskCB::OnTaskProgressed(const KorAsyncTaskContextBase_NG&, long long, long long) {
  kdq::internal::Trace("[D] KorDQSustainabilityAsyncTaskCB  OnTaskProgressed ");
}

void KorDQSustainabilityAsyncTaskCB::OnTaskCompleted(const KorAsyncTaskContextBase_NG& context) {
  // Called by the task service: nothing may leave it. An answer that cannot be kept is no
  // success, and the waiting operation learns why.
  outOfMemory_ = false;
  kdq::internal::GuardedHere([&] { Complete(context); },
                             [this](bool outOfMemory) noexcept {
                               status_ = false;
                               outOfMemory_ = outOfMemory;
                             });
  std::fflush(stdout);
}

void KorDQSustainabilityAsyncTaskCB::Complete(const KorAsyncTaskContextBase_NG& context) {
  kdq::internal::Trace("[D] Task completed ");
  if (context.RequestType != KorAsyncRequest_HTTP)
    KorFatalErrorSimple("iAsyncTaskContext.RequestType == KorAsyncRequest_HTTP", __FILE__, __LINE__);
  kdq::internal::Trace("[D] KorDQSustainabilityAsyncTaskCB getResult ");
  if (!context._CtxExtension) KorFatalErrorSimple("iContext._CtxExtension", __FILE__, __LINE__);

  std::int32_t status = 0;
  KorSysMultiBuffer* answerBody = nullptr;
  KorHRESULT answerRc = KOR_S_OK;
  {
    // The copy ends before the bytes are taken, so that the buffer can be their last reader
    // and hand them over without a copy.
    KorAsyncHttpRequest::Result result = *context._CtxExtension;
    status = result.GetHTTPStatusCode();
    KorSysTSUnicodeString statusLine, headerBlock;
    answerRc = result.GetHTTPFullAnswer(statusLine, headerBlock, answerBody);
  }
  KorOwned<KorSysMultiBuffer> body(answerBody);  // handed to us: ours to release
  kdq::internal::Trace("[D] KorDQSustainabilityAsyncTaskCB getResult done ");

  status_ = KorHttpStatusSucceeded(status);
  // An answer that could not be handed over is not a success: the caller would read the
  // previous answer (or none) as this one.
  if (KorFailed(answerRc)) {
    status_ = false;
    outOfMemory_ = answerRc == KOR_E_OUTOFMEMORY;
  }

  if (body) {
    kdq::internal::Trace("[D] KorDQSustainabilityAsyncTaskCB Build buffer ");
    const std::size_t size = body->GetTotalSize();
    kdq::internal::Trace("[D] bufferSize", std::to_string(size));
    const KorUnicodeString::ScannedText scanned = body->Scanned();
    std::string bytes;
    const KorHRESULT taken = body->TakeBytes(bytes);
    body.reset();
    if (KorFailed(taken)) {
      status_ = false;
      outOfMemory_ = taken == KOR_E_OUTOFMEMORY;
    } else {
      // Read as a zero-terminated text: a body with a zero byte inside ends there.
      answer_ = KorUnicodeString::FromBytesUpToZero(std::move(bytes), scanned);
    }
  }
}
