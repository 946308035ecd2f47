// One JSON object read from several threads at once (reads keep a shared look-up hint).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KorOmxJsonObject.h"
#include "TestSupport.h"

class JsonConcurrency : public PlatformTest {};

TEST_F(JsonConcurrency, ReadersOfOneObjectGetTheirOwnAnswers) {
  std::string text = "{";
  const int n = 500;
  for (int i = 0; i < n; ++i)
    text += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\"");
  text += "}";
  KorOmxJsonObject shared;
  ASSERT_EQ(shared.LoadFromString(KorOmxUTF8String(text)), KOR_S_OK);
  // Through a const reference the threads can call only const members.
  const KorOmxJsonObject& o = shared;

  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop changes it while threads run; the other captures outlive the
    // threads, which are joined below.
    readers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (int j = 0; j < n; ++j) {
          // 7 and 500 share no factor, so even threads also visit each key once per round: thread
          // 0 reads 0, 7, 14 and wraps from 497 to 4.
          const int i = t % 2 ? j : (j * 7 + t) % n;  // some threads in document order, some not
          KorUnicodeString value;
          if (o.GetString(("k" + std::to_string(i)).c_str(), value) < 0 || value.Utf8() != "v" + std::to_string(i))
            ++wrong;
        }
    });
  }
  // Joining first makes the count final.
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}
