// The session read from several threads while the host replaces it: each read sees one whole
// session, never a mixture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KorAdpPublicSecurityServices.h"
#include "KorPlatformTesting.h"
#include "KorSession.h"
#include "QelSysGetLoginTicketAuth.h"
#include "QelSysTSGetArg.h"
#include "QelSysTenantData.h"
#include "TestSupport.h"

namespace {

std::string SessionNamed(const std::string& n) {
  return R"({"tenant": {"id": ")" + n + R"(", "tavrelUrl": "http://127.0.0.1:9/)" + n + R"("},
             "args": {"User": ")" +
         n + R"("}, "security": [")" + n + R"(", "o", "s", "r"],
             "loginTicketAuth": {"ticket": ")" +
         n + R"("}})";
}

class SessionConcurrency : public PlatformTest {};

}  // namespace

TEST_F(SessionConcurrency, ReadersSeeWholeSessionsWhileTheHostReplacesThem) {
  const std::string a = SessionNamed("alpha"), b = SessionNamed("beta");
  ASSERT_EQ(KorPlatformTesting::SetSession(a), KOR_S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, reads{0};

  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200000 && !stop.load(); ++i) {  // until the host is done
        QelSysTenantData data;
        if (QelSysGetCurrentTenantData(data) >= 0) {
          const std::string id = data.TenantId.Utf8();
          if ((id != "alpha" && id != "beta") || data.TavrelUrl.Utf8() != "http://127.0.0.1:9/" + id) ++mixed;
        }
        int position = 0;
        KorSysTSUnicodeString user;
        QelSysTSGetArg("User", position, user);
        KorString first, second, third, fourth;
        KorAdpPublicSecurityServices::GetSecurityParameters("", first, second, third, fourth);
        KorUnicodeString ticket, out2, out3;
        QelSysGetLoginTicketAuth("", "", "", "", ticket, out2, out3);
        ++reads;
      }
    });
  }
  // At least 500 replacements, and on until the readers have overlapped them (a busy machine
  // may start the readers late), bounded in time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; i < 500 || (reads.load() < 1000 && std::chrono::steady_clock::now() < deadline); ++i) {
    switch (i % 3) {
      case 0:
        KorPlatformTesting::SetSession(b);
        break;
      case 1:
        KorPlatformTesting::ClearSession();
        break;
      default:
        KorPlatformTesting::SetSession(a);
        break;
    }
    KorSessionSetHostArgs({"-Url", std::to_string(i)});
  }
  stop = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(reads.load(), 0);
}
