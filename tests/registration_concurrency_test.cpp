// Meta-class retrieval raced from many threads: one meta-class and one registry call per class.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityErrorsManager.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorPlatformTesting.h"

// Sixteen threads wait at a start flag so that their first requests for three meta-classes
// overlap. Each thread writes only its own slot of the result vectors, and the joins make those
// slots readable without a lock. The main thread then compares the slots with slot 0 and checks
// the call counters. The opening assertion needs a process in which the RC client's meta-class was
// not retrieved earlier.
TEST(RegistrationConcurrency, SixteenThreadsGetOneMetaClassEach) {
  // Nothing in this process has asked for these meta-classes yet.
  ASSERT_EQ(KorPlatformTesting::RetrieveMetaObjectCalls("KorDQSustainabilityWebserviceRCClient"), 0);
  constexpr std::size_t kThreads = 16;
  std::atomic<std::size_t> ready{0};
  std::atomic<bool> go{false};
  std::vector<KorMetaClass*> rc(kThreads), connector(kThreads), error(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      rc[i] = KorDQSustainabilityWebserviceRCClient::MetaObject();
      connector[i] = KorDQSustainabilityConnector::MetaObject();
      error[i] = KorDQSustainabilityErrorsManager::MetaObject();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true, std::memory_order_release);
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < kThreads; ++i) {
    ASSERT_NE(rc[i], nullptr);
    EXPECT_EQ(rc[i], rc[0]);
    EXPECT_EQ(connector[i], connector[0]);
    EXPECT_EQ(error[i], error[0]);
  }
  // The threads never ask for KorDQSustainabilityWebserviceClient directly; its one expected call
  // comes through the RC client, whose base it is.
  for (const char* name : {"KorDQSustainabilityWebserviceRCClient", "KorDQSustainabilityWebserviceClient",
                           "KorDQSustainabilityConnector", "KorDQSustainabilityErrorsManager"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KorPlatformTesting::RetrieveMetaObjectCalls(name), 1);
  }
}
