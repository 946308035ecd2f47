// Class registration of every library class: names, bases, meta-classes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KorDQSustainabilityConnector.h"
#include "KorDQSustainabilityErrorsManager.h"
#include "KorDQSustainabilityRequestHeaders.h"
#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQSustainabilityToolbox.h"
#include "KorDQSustainabilityTrace.h"
#include "KorDQSustainabilityWebServicesUtilities.h"
#include "KorDQSustainabilityWebserviceNRCClient.h"
#include "KorDQSustainabilityWebserviceRCClient.h"
#include "KorDQSustainabilityWebserviceResult.h"
#include "TestSupport.h"

// The declaration macro leaves the class in private access, as a class body begins: what a
// class writes right after it without an access specifier of its own is not public, while
// the registration operations are. (Checked when this file compiles; outside the unnamed
// namespace, so the probe's never-defined registration slot is no unused internal variable.)
class AccessProbe : public KorBaseUnknown {
  KORDQ_DECLARE_COMPONENT(AccessProbe)
  void WrittenRightAfterTheMacro();
};
// Access is checked as part of the constraint because the call depends on T, so a private member
// makes the concept false instead of stopping compilation.
template <class T>
concept OpenRightAfterTheMacro = requires(T& t) {
  t.WrittenRightAfterTheMacro();
};
// The const reference also requires GetMetaObject, IsA and IsAKindOf to be callable on a const
// object.
template <class T>
concept RegistrationIsPublic = requires(const T& t) {
  T::ClassName();
  T::ClassId();
  T::MetaObject();
  T::CreateItself();
  t.GetMetaObject();
  t.IsA();
  t.IsAKindOf("");
};
static_assert(!OpenRightAfterTheMacro<AccessProbe>);
static_assert(RegistrationIsPublic<AccessProbe>);

namespace {

// One row of the class table. The retrievals are stored as callables, so building the table asks
// for no meta-class; the calls happen in the test loop, under the trace that names the row.
struct ClassCase {
  const char* name;
  const char* base;
  std::function<KorMetaClass*()> meta;
  std::function<KorMetaClass*()> baseMeta;
  std::function<const char*()> className;
  std::function<KorBaseUnknown*()> createItself;
  std::function<KorBaseUnknown*()> make;  // null for the abstract class
};

// C and B are fixed by the template arguments, so the lambdas need no captures. The maker is
// passed in because a generic "new C()" would not compile for the abstract class; its nullptr
// becomes an empty std::function, which tests as false.
template <class C, class B>
ClassCase Case(const char* name, const char* base, std::function<KorBaseUnknown*()> make) {
  return {name,
          base,
          [] { return C::MetaObject(); },
          [] { return B::MetaObject(); },
          [] { return C::ClassName(); },
          [] { return C::CreateItself(); },
          std::move(make)};
}

// The strings are written out separately from the template arguments so that the test can compare
// the registered names with them. A class without a row here is not covered by the loop below.
std::vector<ClassCase> AllClasses() {
  return {
      Case<KorDQSustainabilityConnector, KorBaseUnknown>("KorDQSustainabilityConnector", "KorBaseUnknown",
                                                         [] { return new KorDQSustainabilityConnector(); }),
      Case<KorDQSustainabilityErrorsManager, KorLifError>("KorDQSustainabilityErrorsManager", "KorLifError",
                                                          [] { return new KorDQSustainabilityErrorsManager(); }),
      Case<KorDQSustainabilityRequestHeaders, KorBaseUnknown>("KorDQSustainabilityRequestHeaders", "KorBaseUnknown",
                                                              [] { return new KorDQSustainabilityRequestHeaders(); }),
      Case<KorDQSustainabilityRequestPayload, KorBaseUnknown>("KorDQSustainabilityRequestPayload", "KorBaseUnknown",
                                                              [] { return new KorDQSustainabilityRequestPayload(); }),
      Case<KorDQSustainabilityToolbox, KorBaseUnknown>("KorDQSustainabilityToolbox", "KorBaseUnknown",
                                                       [] { return new KorDQSustainabilityToolbox(); }),
      Case<KorDQSustainabilityWebServicesUtilities, KorBaseUnknown>(
          "KorDQSustainabilityWebServicesUtilities", "KorBaseUnknown",
          [] { return new KorDQSustainabilityWebServicesUtilities(); }),
      Case<KorDQSustainabilityWebserviceClient, KorBaseUnknown>("KorDQSustainabilityWebserviceClient", "KorBaseUnknown",
                                                                nullptr),
      Case<KorDQSustainabilityWebserviceNRCClient, KorDQSustainabilityWebserviceClient>(
          "KorDQSustainabilityWebserviceNRCClient", "KorDQSustainabilityWebserviceClient",
          [] { return new KorDQSustainabilityWebserviceNRCClient(); }),
      Case<KorDQSustainabilityWebserviceRCClient, KorDQSustainabilityWebserviceClient>(
          "KorDQSustainabilityWebserviceRCClient", "KorDQSustainabilityWebserviceClient",
          [] { return new KorDQSustainabilityWebserviceRCClient(); }),
      Case<KorDQSustainabilityWebserviceResult, KorBaseUnknown>(
          "KorDQSustainabilityWebserviceResult", "KorBaseUnknown",
          [] { return new KorDQSustainabilityWebserviceResult(); }),
  };
}

class RegistrationTest : public PlatformTest {};

TEST_F(RegistrationTest, EveryClassNamesItselfAndItsBase) {
  for (const ClassCase& c : AllClasses()) {
    SCOPED_TRACE(c.name);
    KorMetaClass* meta = c.meta();
    // The meta-class is dereferenced below, so a null one ends the whole test, including the rows
    // not yet reached.
    ASSERT_NE(meta, nullptr);
    EXPECT_STREQ(c.className(), c.name);
    EXPECT_STREQ(meta->ClassName(), c.name);
    // Compares addresses: the base link must lead to the very object that the base class returns
    // for itself, not to an equal one.
    EXPECT_EQ(meta->BaseMetaObject(), c.baseMeta());
    EXPECT_EQ(meta, c.meta()) << "a second retrieval must give the same meta-class";
    EXPECT_STREQ(meta->LateType(), "KorNull");
    EXPECT_STREQ(meta->Framework(), "Brenvik");
    EXPECT_EQ(meta->TypeOfClass(), TypeOfClass_Implementation);
    // For the RC client this checks the direct base and the next line checks the root two levels
    // up; for rows based on KorBaseUnknown both lines ask the same question.
    EXPECT_TRUE(meta->IsAKindOf(c.base));
    EXPECT_TRUE(meta->IsAKindOf("KorBaseUnknown"));
    EXPECT_FALSE(meta->IsAKindOf("KorDQSustainabilityUnrelated"));
    // A null result is expected for concrete classes too, which is why the instances below come
    // from the row's own maker.
    EXPECT_EQ(c.createItself(), nullptr);
    // The abstract client base has no maker, so its row ends with the checks on the meta-class.
    if (!c.make) continue;
    KorBaseUnknown* object = c.make();
    ASSERT_NE(object, nullptr);
    // From here the same facts are asked through a KorBaseUnknown pointer, so the answers must
    // come from the object's actual class and not from the pointer's type.
    EXPECT_STREQ(object->IsA(), c.name);
    EXPECT_EQ(object->GetMetaObject(), meta);
    EXPECT_TRUE(object->IsAKindOf(c.name));
    EXPECT_TRUE(object->IsAKindOf(c.base));
    // The name is a real class name plus one character, so on the toolbox row a comparison by
    // prefix would wrongly accept it.
    EXPECT_FALSE(object->IsAKindOf("KorDQSustainabilityToolboxX"));
    // The test owns the reference it got from the maker and gives it up through Release, not
    // delete.
    object->Release();
  }
}

TEST_F(RegistrationTest, ClassIdentifiersDifferBetweenClasses) {
  EXPECT_NE(KorDQSustainabilityConnector::ClassId(), KorDQSustainabilityToolbox::ClassId());
  // Both sides are addresses: the class and its meta-class must refer to one identifier object,
  // which is stricter than holding equal values.
  EXPECT_EQ(&KorDQSustainabilityConnector::ClassId(), &KorDQSustainabilityConnector::MetaObject()->ClassId());
}

TEST_F(RegistrationTest, RecurrentClientIsAKindOfTheClientBase) {
  KorDQSustainabilityWebserviceRCClient* client = new KorDQSustainabilityWebserviceRCClient();
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->IsAKindOf("KorDQSustainabilityWebserviceClient"));
  // The two clients share a base but are siblings, so the walk up from one must not meet the
  // other.
  EXPECT_FALSE(client->IsAKindOf("KorDQSustainabilityWebserviceNRCClient"));
  client->Release();
}

// The expected mode depends on whether the environment variable exists, not on its value. The
// variable is read again here, so it must not be set or removed between loading the library and
// this test.
TEST_F(RegistrationTest, TraceChannelAndMarker) {
  EXPECT_EQ(KorDQSustainabilityWrapperLoaded(), 1);
  EXPECT_STREQ(KorDQSustainabilityTrace.GetName(), "KorDQSustainabilityTrace");
  EXPECT_STREQ(KorDQSustainabilityTrace.GetDescription(), "Traces  for sustainability wrapper");
  EXPECT_STREQ(KorDQSustainabilityTrace.GetOutput(), "STDERR");
  EXPECT_EQ(KorDQSustainabilityTrace.GetBufferSize(), 1024);
  // The mode was fixed at load time from "KorDQTrace".
  EXPECT_EQ(KorDQSustainabilityTrace.GetMode(), std::getenv("KorDQTrace") ? KorTraMode_On : KorTraMode_Off);
}

}  // namespace
