// Meta-class retrieval and shared strings under many threads at once (also run under
// ThreadSanitizer). The probes register through the library's own double-checked template, so
// a regression in it (or in the platform's guard and registry beneath it) shows here.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "KorBaseUnknown.h"
#include "KorLifError.h"
#include "KorMetaClass.h"
#include "KorPlatformTesting.h"
#include "KorUnicodeString.h"
#include "internal/KorDQSustainabilityRegistration.h"

namespace {

namespace kt = KorPlatformTesting;

class ConcurrencyProbeBase : public KorBaseUnknown {
 public:
  static KorMetaClass* MetaObject() {
    return kdq::internal::RetrieveMetaClass<KorBaseUnknown>(slot, "PlatformConcurrencyProbeBase",
                                                            sizeof(ConcurrencyProbeBase));
  }
  static inline std::atomic<KorMetaClass*> slot{nullptr};
};

class ConcurrencyProbe : public ConcurrencyProbeBase {
 public:
  static KorMetaClass* MetaObject() {
    return kdq::internal::RetrieveMetaClass<ConcurrencyProbeBase>(slot, "PlatformConcurrencyProbe",
                                                                  sizeof(ConcurrencyProbe));
  }
  static inline std::atomic<KorMetaClass*> slot{nullptr};
};

constexpr int kThreads = 16;

// Runs `body(i)` on kThreads threads released together.
template <class F>
void RunTogether(F body) {
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
  for (auto& t : threads) t.join();
}

TEST(MetaClassConcurrency, SixteenThreadsGetOneMetaClassMadeOnce) {
  ASSERT_EQ(kt::RetrieveMetaObjectCalls("PlatformConcurrencyProbe"), 0);
  ASSERT_EQ(kt::RetrieveMetaObjectCalls("PlatformConcurrencyProbeBase"), 0);
  std::vector<KorMetaClass*> seen(kThreads, nullptr);
  RunTogether([&](int i) { seen[static_cast<std::size_t>(i)] = ConcurrencyProbe::MetaObject(); });

  ASSERT_NE(seen[0], nullptr);
  for (KorMetaClass* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(kt::RetrieveMetaObjectCalls("PlatformConcurrencyProbe"), 1);
  EXPECT_EQ(kt::RetrieveMetaObjectCalls("PlatformConcurrencyProbeBase"), 1);

  const KorMetaClass* m = seen[0];
  EXPECT_STREQ(m->ClassName(), "PlatformConcurrencyProbe");
  EXPECT_EQ(m->BaseMetaObject(), ConcurrencyProbeBase::MetaObject());
  EXPECT_EQ(m->BaseMetaObject()->BaseMetaObject(), KorBaseUnknown::MetaObject());
  EXPECT_EQ(m->TypeOfClass(), TypeOfClass_Implementation);
  EXPECT_STREQ(m->LateType(), "KorNull");
  EXPECT_STREQ(m->Framework(), "Brenvik");
  EXPECT_EQ(m->InstanceSize(), sizeof(ConcurrencyProbe));
  EXPECT_NE(m->IsAKindOf("PlatformConcurrencyProbeBase"), 0);
  EXPECT_NE(m->IsAKindOf("KorBaseUnknown"), 0);
  EXPECT_EQ(m->IsAKindOf("KorQuilEvent"), 0);
  // Later requests are answered from the class's own pointer, not the registry.
  ConcurrencyProbe::MetaObject();
  EXPECT_EQ(kt::RetrieveMetaObjectCalls("PlatformConcurrencyProbe"), 1);
}

TEST(MetaClassConcurrency, RegistryGivesOnePointerPerNameEvenWhenCalledDirectly) {
  const char* name = "PlatformConcurrencyDirect";
  ASSERT_EQ(kt::RetrieveMetaObjectCalls(name), 0);
  std::vector<KorMetaClass*> seen(kThreads, nullptr);
  RunTogether([&](int i) {
    seen[static_cast<std::size_t>(i)] =
        qel::internal::fct_RetrieveMetaObject(name, TypeOfClass_Implementation, nullptr, "KorNull", "Test", 8);
  });
  for (KorMetaClass* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(kt::RetrieveMetaObjectCalls(name), kThreads);  // every call is counted
}

TEST(MetaClassConcurrency, PlatformErrorClassesFromManyThreads) {
  std::vector<KorMetaClass*> seen(kThreads, nullptr);
  RunTogether([&](int i) {
    // Each thread enters the chain at a different class.
    switch (i % 3) {
      case 0:
        seen[static_cast<std::size_t>(i)] = KorLifError::MetaObject();
        break;
      case 1:
        KorQuilError::MetaObject();
        seen[static_cast<std::size_t>(i)] = KorLifError::MetaObject();
        break;
      default:
        KorQuilEvent::MetaObject();
        seen[static_cast<std::size_t>(i)] = KorLifError::MetaObject();
        break;
    }
  });
  for (KorMetaClass* m : seen) EXPECT_EQ(m, seen[0]);
  for (const char* name : {"KorLifError", "KorQuilError", "KorQuilEvent", "KorBaseUnknown"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kt::RetrieveMetaObjectCalls(name), 1);
  }
  EXPECT_EQ(seen[0]->BaseMetaObject(), KorQuilError::MetaObject());
  EXPECT_EQ(KorQuilError::MetaObject()->BaseMetaObject(), KorQuilEvent::MetaObject());
  EXPECT_EQ(KorQuilEvent::MetaObject()->BaseMetaObject(), KorBaseUnknown::MetaObject());
}

TEST(StringConcurrency, OneStringIndexedFromManyThreads) {
  // Non-ASCII, so the first indexing builds the shared index; every thread races to do it.
  std::string text;
  for (int i = 0; i < 500; ++i) text += (i % 2) ? "\xC3\xA9" : "a";
  const KorUnicodeString shared(text.c_str());
  std::atomic<int> wrong{0};
  RunTogether([&](int t) {
    KorUnicodeString copy(shared);  // copies share the index with the original
    for (int i = 0; i < 500; ++i) {
      const char32_t want = (i % 2) ? 0xE9 : U'a';
      if (shared[i].Value() != want || copy[(i + t) % 500].Value() != (((i + t) % 2) ? 0xE9u : U'a')) ++wrong;
    }
    copy += "z";  // a change to one copy leaves the others alone
    if (copy[500].Value() != U'z' || shared[500].Value() != 0) ++wrong;
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(kt::LiveComponents(), 0);
}

}  // namespace
