// Knowledge-engine events and errors: clones, raising through the error manager, the chain
// of classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KorLifError.h"
#include "KorLifErrorManager.h"
#include "KorPlatformTesting.h"
#include "KorQuilError.h"
#include "KorQuilEvent.h"

namespace {

namespace kt = KorPlatformTesting;

// Exercises reference-counted events and errors: cloning, raising, type queries, comparison and
// text. An object made with new counts as a live component until its last Release, while one on
// the stack is not counted. Throw hands an error to whichever manager is installed and returns 1,
// or returns 0 when there is none. That manager pointer is shared by the tests, so the fixture
// resets the state around every test and then expects no manager and no live component.
class Source : public KorBaseUnknown {};

class KnowledgeEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    kt::Reset();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with a leftover
    // manager.
    ASSERT_EQ(KorLifErrorManager::Instance(), nullptr);
  }
  void TearDown() override {
    kt::Reset();
    EXPECT_EQ(KorLifErrorManager::Instance(), nullptr);
    // A missing Release in a test body shows up here, even when the body's own checks passed.
    EXPECT_EQ(kt::LiveComponents(), 0);
  }
};

TEST_F(KnowledgeEngine, CloneOutlivesItsSource) {
  Source* src = new Source;
  ASSERT_NE(src, nullptr);
  auto* original = new KorLifError(KorUnicodeString("Call failed \xC3\xA9"), KorBaseUnknown_var(src),
                                   KorQuilErrorSeverity::Warning, "narrow", KorUnicodeString("second"));
  ASSERT_NE(original, nullptr);
  src->Release();  // the error's source reference keeps it alive
  EXPECT_EQ(kt::LiveComponents(), 2);

  // Clone returns a new heap object that the caller must release. The static type is the base
  // class even for a KorLifError, hence the dynamic_cast further down.
  KorQuilError* clone = original->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, original);
  // Released before the clone is inspected, so the checks below pass only if the clone has its own
  // hold on the texts and the source.
  original->Release();
  EXPECT_EQ(kt::LiveComponents(), 2);  // the clone and the source it shares

  EXPECT_STREQ(clone->IsA(), "KorLifError");
  EXPECT_STREQ(clone->GetErrorType(), "KorLifError");
  EXPECT_EQ(clone->GetMessage(), "Call failed \xC3\xA9");
  EXPECT_EQ(clone->GetSummary(), "Call failed \xC3\xA9");
  EXPECT_EQ(clone->GetSeverity(), KorQuilErrorSeverity::Warning);
  EXPECT_EQ(clone->GetSource().get(), src);
  EXPECT_EQ(clone->RefCount(), 1u);
  auto* lif = dynamic_cast<KorLifError*>(clone);
  ASSERT_NE(lif, nullptr);
  EXPECT_STREQ(lif->GetNarrowText(), "narrow");
  EXPECT_EQ(lif->GetSecondText(), "second");
  clone->Release();  // frees the source too
}

TEST_F(KnowledgeEngine, CloneOfAStackErrorAndFailedClone) {
  KorQuilError onStack(KorUnicodeString("m"));
  EXPECT_EQ(kt::LiveComponents(), 0);  // stack objects are not the allocator's
  // The argument 1 hits just the next allocation: the first Clone gives null and the one after it
  // succeeds.
  kt::FailNextComponentAllocation(1);
  EXPECT_EQ(onStack.Clone(), nullptr);
  KorQuilError* copy = onStack.Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->IsA(), "KorQuilError");
  EXPECT_EQ(copy->GetSource().get(), nullptr);
  EXPECT_EQ(kt::LiveComponents(), 1);
  copy->Release();
}

TEST_F(KnowledgeEngine, ThrowReachesTheInstalledManagerOnly) {
  KorLifError err(KorUnicodeString("raised"), KorBaseUnknown_var(), KorQuilErrorSeverity::Error, " ",
                  KorUnicodeString(" "));
  EXPECT_EQ(err.Throw(), 0);  // no manager: lost, nothing else happens
  {
    // Constructing the manager installs it, and leaving the block puts back the previous one, here
    // none.
    kt::RecordingErrorManager manager;
    EXPECT_EQ(KorLifErrorManager::Instance(), &manager);
    EXPECT_EQ(err.Throw(), 1);
    ASSERT_EQ(manager.Count(), 1);
    EXPECT_EQ(manager.Received()[0], &err);  // this very object, not a copy
    EXPECT_EQ(manager.Messages(), std::vector<std::string>{"raised"});
    EXPECT_EQ(kt::LiveComponents(), 1);  // the manager's clone
    manager.Clear();
    EXPECT_EQ(manager.Count(), 0);
    EXPECT_EQ(kt::LiveComponents(), 0);
    // The manager still accepts errors after Clear. This clone is not cleared by hand, yet
    // TearDown expects a live count of zero.
    EXPECT_EQ(err.Throw(), 1);
  }
  EXPECT_EQ(KorLifErrorManager::Instance(), nullptr);
  EXPECT_EQ(err.Throw(), 0);
}

TEST_F(KnowledgeEngine, NestedManagersRestoreThePreviousOne) {
  kt::RecordingErrorManager outer;
  KorQuilError err(KorUnicodeString("e"));
  {
    kt::RecordingErrorManager inner;
    EXPECT_EQ(err.Throw(), 1);
    EXPECT_EQ(inner.Count(), 1);
    EXPECT_EQ(outer.Count(), 0);
  }
  // The inner manager put back the one it had replaced, so managers must end in the reverse order
  // of their creation.
  EXPECT_EQ(KorLifErrorManager::Instance(), &outer);
  EXPECT_EQ(err.Throw(), 1);
  EXPECT_EQ(outer.Count(), 1);
  // SetInstance returns the manager that was installed before the call. Passing the current one
  // therefore returns it and changes nothing.
  EXPECT_EQ(KorLifErrorManager::SetInstance(&outer), &outer);
}

TEST_F(KnowledgeEngine, ManagerReceivesErrorsFromManyThreads) {
  kt::RecordingErrorManager manager;
  std::vector<std::thread> threads;
  // Eight threads raise 50 errors each, which gives the 400 expected below.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        // Each error dies at the end of its iteration, so pointers from Received() would dangle by
        // the time of the checks. Only the count and the message texts are examined.
        KorLifError err(KorUnicodeString(std::to_string(t).c_str()), KorBaseUnknown_var(), KorQuilErrorSeverity::Error,
                        " ", KorUnicodeString(" "));
        err.Throw();
      }
    });
  // The joins must come first, since the totals are final only once every thread has finished.
  for (auto& th : threads) th.join();
  EXPECT_EQ(manager.Count(), 400);
  EXPECT_EQ(manager.Messages().size(), 400u);
}

TEST_F(KnowledgeEngine, IsAKindOfFollowsTheChainOfBases) {
  KorQuilEvent event;
  KorQuilError quil(KorUnicodeString("q"));
  KorLifError lif(KorUnicodeString("l"), KorBaseUnknown_var(), KorQuilErrorSeverity::Error, " ", KorUnicodeString(" "));
  struct Case {
    const KorBaseUnknown* object;
    const char* name;
    bool expected;
  };
  // Matching runs from the object's class up to its bases, never down, and compares the whole name
  // with case. A longer name, a lower-case one and null all fail.
  const Case cases[] = {
      {&lif, "KorLifError", true},      {&lif, "KorQuilError", true},   {&lif, "KorQuilEvent", true},
      {&lif, "KorBaseUnknown", true},   {&lif, "KorLifErrorX", false},  {&lif, "korliferror", false},
      {&lif, nullptr, false},           {&quil, "KorQuilError", true},  {&quil, "KorQuilEvent", true},
      {&quil, "KorLifError", false},    {&event, "KorQuilEvent", true}, {&event, "KorQuilError", false},
      {&event, "KorBaseUnknown", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object->IsA()) + " / " + (c.name ? c.name : "(null)"));
    EXPECT_EQ(c.object->IsAKindOf(c.name) != 0, c.expected);
    void* out = nullptr;
    // QueryInterface has to agree with IsAKindOf for every row.
    const KorHRESULT rc = c.object->QueryInterface(c.name, &out);
    EXPECT_EQ(rc >= 0, c.expected);
    // A successful query adds a reference, which is given back here to keep the stack object's
    // count balanced.
    if (out) static_cast<KorBaseUnknown*>(out)->Release();
  }
  EXPECT_STREQ(event.IsA(), "KorQuilEvent");
  EXPECT_STREQ(quil.IsA(), "KorQuilError");
  EXPECT_STREQ(lif.IsA(), "KorLifError");
  EXPECT_STREQ(KorLifError::ClassName(), "KorLifError");
  EXPECT_EQ(lif.GetMetaObject(), KorLifError::MetaObject());
  EXPECT_EQ(&KorLifError::ClassId(), &KorLifError::MetaObject()->ClassId());
  EXPECT_NE(KorLifError::ClassId(), KorQuilError::ClassId());
  // None of these classes can be created by this route, not even the event, which does have a
  // default constructor.
  EXPECT_EQ(KorLifError::CreateItself(), nullptr);
  EXPECT_EQ(KorQuilError::CreateItself(), nullptr);
  EXPECT_EQ(KorQuilEvent::CreateItself(), nullptr);
}

TEST_F(KnowledgeEngine, ComparisonsAndAssignment) {
  Source* src = new Source;
  ASSERT_NE(src, nullptr);
  // The holder takes its own reference, so the creator's can be released on the next line.
  const KorBaseUnknown_var source(src);
  src->Release();
  KorQuilError a(KorUnicodeString("m"), source, KorQuilErrorSeverity::Error);
  KorQuilError sameText(KorUnicodeString("m"), KorBaseUnknown_var(), KorQuilErrorSeverity::Warning);
  KorLifError lif(KorUnicodeString("m"), source, KorQuilErrorSeverity::Error, " ", KorUnicodeString(" "));
  EXPECT_NE(a.IsEquivalent(sameText), 0);  // same type and message
  EXPECT_EQ(a.IsEqual(sameText), 0);       // severity and source differ
  // Same type means the exact class: lif derives from a's class and shares its message, source and
  // severity, yet neither this nor == accepts it.
  EXPECT_EQ(a.IsOfSameType(lif), 0);
  EXPECT_EQ(a == lif, 0);

  sameText = a;
  EXPECT_NE(sameText == a, 0);
  EXPECT_EQ(sameText.GetSource().get(), src);
  EXPECT_EQ(sameText.GetSeverity(), KorQuilErrorSeverity::Error);
  EXPECT_EQ(sameText.RefCount(), 1u);  // assignment copies no reference count
  EXPECT_EQ(src->RefCount(), 4u);      // `source`, a, lif, sameText

  // Separate events with the same source compare equal. e3 has no source and differs until it is
  // assigned from e1.
  KorQuilEvent e1(source), e2(source), e3;
  EXPECT_NE(e1 == e2, 0);
  EXPECT_EQ(e1 == e3, 0);
  e3 = e1;
  EXPECT_NE(e1 == e3, 0);
}

TEST_F(KnowledgeEngine, ToStringNamesTheSeverity) {
  struct Case {
    KorQuilErrorSeverity::Severity severity;
    const char* word;
  };
  for (const Case& c : {Case{KorQuilErrorSeverity::Error, "Error"}, Case{KorQuilErrorSeverity::Warning, "Warning"},
                        Case{KorQuilErrorSeverity::Information, "Information"}}) {
    SCOPED_TRACE(c.word);
    KorQuilError e(KorUnicodeString("text"), KorBaseUnknown_var(), c.severity);
    // The expected text is the severity word, a colon, a space and the message, as in "Warning:
    // text".
    EXPECT_EQ(e.ToString(), (std::string(c.word) + ": text").c_str());
  }
}

}  // namespace
