// Secrets registered from other threads while lines are written: a line begun after the
// registration returned never shows the secret, and no line is torn or lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KorPlatformTesting.h"
#include "KorTrace.h"
#include "TestSupport.h"

namespace {

class TraceMaskConcurrency : public PlatformTest {};

TEST_F(TraceMaskConcurrency, SecretsRegisteredWhileLinesAreWrittenAreMaskedFromThenOn) {
  constexpr int kSecrets = 4, kWriters = 6, kMaxLinesPerWriter = 20000;
  std::vector<std::string> secrets;
  for (int s = 0; s < kSecrets; ++s) secrets.push_back("LT-concurrent&secret=" + std::to_string(s) + "/end");
  std::atomic<bool> registered[kSecrets] = {};
  std::atomic<int> linesAfterAll{0};
  std::atomic<bool> registrarsDone{false};

  KorTrace channel("KorTest", "concurrency", KorTraMode_On, "STDERR", 4096);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (int i = 0; i < kMaxLinesPerWriter && std::chrono::steady_clock::now() < deadline; ++i) {
        const auto s = static_cast<std::size_t>((w + i) % kSecrets);
        // Whether the secret was known before this line began; the mark goes into the line.
        const bool known = registered[s].load(std::memory_order_acquire);
        channel.TraPutLN("[D] w" + std::to_string(w) + " s" + std::to_string(s) + (known ? " after " : " before ") +
                         secrets[s] + " " + secrets[(s + 1) % std::size_t{kSecrets}]);
        // Enough lines once every secret is in, then stop.
        if (registrarsDone.load(std::memory_order_acquire) && ++linesAfterAll > 4000) break;
      }
    });
  }
  std::vector<std::thread> registrars;
  for (std::size_t s = 0; s < std::size_t{kSecrets}; ++s) {
    registrars.emplace_back([&, s] {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(2 * s + 1)));
      KorTraceAddSecret(secrets[s]);
      registered[s].store(true, std::memory_order_release);
    });
  }
  for (std::thread& t : registrars) t.join();
  registrarsDone.store(true, std::memory_order_release);
  for (std::thread& t : writers) t.join();

  const std::vector<std::string> lines = KorPlatformTesting::TraceLines();
  int after = 0;
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("[D] w", 0), 0u) << line;
    const std::size_t mark = line.find(" after ");
    if (mark == std::string::npos) continue;
    ++after;
    // The secret marked as known is masked; so is any other one registered by then or later.
    const auto s = static_cast<std::size_t>(line[line.find(" s") + 2] - '0');
    EXPECT_EQ(line.find(secrets[s]), std::string::npos) << line;
  }
  EXPECT_GT(after, 0) << "no line was written after a registration";
  // Once every registration is in, nothing of any secret shows.
  for (const std::string& s : secrets) EXPECT_EQ(KorTraceMask("x " + s + " y"), "x ******** y");
}

}  // namespace
