// Small helpers for the library's suites: owning holders for components, the trace channel
// switched on for one test, the polling wait replaced by a recorder, and sessions built as
// JSON.
#ifndef KorDQTestHelpers_h
#define KorDQTestHelpers_h

#include <boost/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "KorBaseUnknown.h"
#include "KorDQSustainabilityTrace.h"
#include "KorPlatformTesting.h"
#include "internal/KorDQSustainabilityPolling.h"
#include "internal/KorDQSustainabilityTraceLines.h"

// Releases the one reference a test holds on a component.
struct KorReleaser {
  void operator()(KorBaseUnknown* p) const {
    if (p) p->Release();
  }
};
template <class T>
using Owned = std::unique_ptr<T, KorReleaser>;
template <class T, class... Args>
Owned<T> Make(Args&&... args) {
  return Owned<T>(new T(std::forward<Args>(args)...));
}

// The library's trace channel on for the lifetime of the object, its previous mode restored
// afterwards. The platform's capture keeps the lines.
class TraceOn {
 public:
  TraceOn() : previous_(KorDQSustainabilityTrace.GetMode()) {
    KorDQSustainabilityTrace.SetMode(KorTraMode_On);
    KorPlatformTesting::CaptureTrace(true);
    KorPlatformTesting::ClearTrace();
  }
  ~TraceOn() { KorDQSustainabilityTrace.SetMode(previous_); }
  TraceOn(const TraceOn&) = delete;
  TraceOn& operator=(const TraceOn&) = delete;

 private:
  KorTraMode previous_;
};

// Replaces the library's polling wait with a recorder for the lifetime of the object. Each
// wait is kept with what `probe` returned at that moment (for instance the number of requests
// a server had seen), and `onWait` runs after it is recorded.
class WaitRecorder {
 public:
  struct Wait {
    std::chrono::milliseconds duration;
    long probe;
  };

  explicit WaitRecorder(
      std::function<long()> probe = [] { return 0L; }, std::function<void(std::size_t)> onWait = nullptr)
      : probe_(std::move(probe)), onWait_(std::move(onWait)) {
    previous_ = kdq::internal::SetWaitFunction([this](std::chrono::milliseconds d) {
      std::size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.push_back({d, probe_()});
        index = waits_.size() - 1;
      }
      if (onWait_) onWait_(index);
    });
  }
  ~WaitRecorder() { kdq::internal::SetWaitFunction(std::move(previous_)); }
  WaitRecorder(const WaitRecorder&) = delete;
  WaitRecorder& operator=(const WaitRecorder&) = delete;

  std::vector<Wait> Waits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }

 private:
  std::function<long()> probe_;
  std::function<void(std::size_t)> onWait_;
  kdq::internal::WaitFunction previous_;
  mutable std::mutex mutex_;
  std::vector<Wait> waits_;
};

// Session documents in the format of the platform's session file.
inline boost::json::object TenantSession(const std::string& id, const std::string& tavrelUrl,
                                         const std::string& ardentisUrl, const std::string& loginServiceUrl = "") {
  boost::json::object tenant{{"id", id}, {"tavrelUrl", tavrelUrl}, {"ardentisUrl", ardentisUrl}};
  if (!loginServiceUrl.empty()) tenant["loginServiceUrl"] = loginServiceUrl;
  return boost::json::object{{"tenant", tenant}};
}
inline void SetSecurity(boost::json::object& session, const std::vector<std::string>& values) {
  boost::json::array a;
  for (const std::string& v : values) a.emplace_back(v);
  session["security"] = a;
}
inline void SetLoginTicketAuth(boost::json::object& session, const std::string& ticket, const std::string& second,
                               int code = 0) {
  session["loginTicketAuth"] = boost::json::object{{"ticket", ticket}, {"second", second}, {"code", code}};
}
inline void UseSession(const boost::json::object& session) {
  const KorHRESULT rc = KorPlatformTesting::SetSession(boost::json::serialize(session));
  if (rc < 0) throw std::runtime_error("session rejected: " + boost::json::serialize(session));
}

#endif
