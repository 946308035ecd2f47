// The platform core: component base and allocator, sharables, trace channel, assertion
// reports, message catalogues and random identifiers.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KorAssert.h"
#include "KorBaseUnknown.h"
#include "KorGetEnv.h"
#include "KorGetNlsString.h"
#include "KorOmxSharable.h"
#include "KorPlatformTesting.h"
#include "KorQuilxToolsServices.h"
#include "KorTrace.h"
#include "KorUuid.h"

namespace {

namespace kt = KorPlatformTesting;

// A component that counts its constructions and destructions.
class Probe : public KorBaseUnknown {
 public:
  static inline int constructed = 0;
  static inline int destroyed = 0;
  Probe() { ++constructed; }
  ~Probe() override { ++destroyed; }
  char payload[64] = {};
};

class Sharable : public KorOmxSharable {
 public:
  static inline int destroyed = 0;
  ~Sharable() override { ++destroyed; }
};

class PlatformCore : public ::testing::Test {
 protected:
  void SetUp() override {
    kt::Reset();
    Probe::constructed = Probe::destroyed = 0;
    liveAtStart_ = kt::LiveComponents();
    sharablesAtStart_ = kt::LiveSharables();
  }
  void TearDown() override {
    kt::CaptureTrace(false);
    kt::RecordAssertions(false);
    kt::Reset();
    EXPECT_EQ(kt::LiveComponents(), 0);
    EXPECT_EQ(kt::LiveSharables(), 0);
  }
  long liveAtStart_ = 0, sharablesAtStart_ = 0;
};

// ---- component base ---------------------------------------------------------------------------

TEST_F(PlatformCore, ReferenceCountingDestroysOnTheLastRelease) {
  ASSERT_EQ(liveAtStart_, 0);
  Probe* p = new Probe;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kt::LiveComponents(), 1);
  EXPECT_EQ(p->RefCount(), 1u);
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(p->AddRef(), 3u);
  EXPECT_EQ(p->Release(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_EQ(Probe::destroyed, 0);
  EXPECT_EQ(p->Release(), 0u);
  EXPECT_EQ(Probe::destroyed, 1);
  EXPECT_EQ(kt::LiveComponents(), 0);
}

TEST_F(PlatformCore, CopiesStartWithTheirOwnSingleReference) {
  Probe* a = new Probe;
  ASSERT_NE(a, nullptr);
  a->AddRef();
  Probe* b = new Probe(*a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->RefCount(), 1u);
  *b = *a;  // assignment copies no count
  EXPECT_EQ(b->RefCount(), 1u);
  EXPECT_EQ(kt::LiveComponents(), 2);
  b->Release();
  a->Release();
  a->Release();
  EXPECT_EQ(Probe::destroyed, 2);
}

TEST_F(PlatformCore, ConcurrentAddRefAndReleaseKeepTheCount) {
  Probe* p = new Probe;
  ASSERT_NE(p, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([p] {
      for (int i = 0; i < 10000; ++i) {
        p->AddRef();
        p->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(p->RefCount(), 1u);
  EXPECT_EQ(Probe::destroyed, 0);
  p->Release();
  EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(PlatformCore, FailedAllocationGivesNullAndRunsNoConstructor) {
  kt::FailNextComponentAllocation(2);
  Probe* first = new Probe;
  Probe* second = new Probe;
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(Probe::constructed, 0);
  EXPECT_EQ(kt::LiveComponents(), 0);
  Probe* third = new Probe;  // the injection is used up
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(Probe::constructed, 1);
  third->Release();

  kt::FailNextComponentAllocation(1);
  kt::Reset();  // cancels what is pending
  Probe* fourth = new Probe;
  ASSERT_NE(fourth, nullptr);
  fourth->Release();
}

TEST_F(PlatformCore, QueryInterfaceByIdentifierAndByName) {
  Probe* p = new Probe;
  ASSERT_NE(p, nullptr);
  void* out = reinterpret_cast<void*>(0x1);

  EXPECT_EQ(p->QueryInterface(IID_KorBaseUnknown, &out), KOR_S_OK);
  EXPECT_EQ(out, static_cast<KorBaseUnknown*>(p));
  EXPECT_EQ(p->RefCount(), 2u);
  p->Release();

  KorIID other = IID_KorBaseUnknown;
  other.Data1 ^= 1;
  out = reinterpret_cast<void*>(0x1);
  EXPECT_LT(p->QueryInterface(other, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(p->RefCount(), 1u);
  EXPECT_LT(p->QueryInterface(IID_KorBaseUnknown, nullptr), 0);

  out = nullptr;
  EXPECT_EQ(p->QueryInterface("KorBaseUnknown", &out), KOR_S_OK);
  EXPECT_EQ(out, static_cast<KorBaseUnknown*>(p));
  EXPECT_EQ(p->RefCount(), 2u);
  p->Release();
  out = reinterpret_cast<void*>(0x1);
  EXPECT_LT(p->QueryInterface("KorQuilError", &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_LT(p->QueryInterface(static_cast<const char*>(nullptr), &out), 0);
  EXPECT_EQ(p->RefCount(), 1u);
  p->Release();
}

TEST_F(PlatformCore, BaseRegistration) {
  KorMetaClass* meta = KorBaseUnknown::MetaObject();
  ASSERT_NE(meta, nullptr);
  EXPECT_STREQ(meta->ClassName(), "KorBaseUnknown");
  EXPECT_EQ(meta->BaseMetaObject(), nullptr);
  EXPECT_STREQ(KorBaseUnknown::ClassName(), "KorBaseUnknown");
  EXPECT_EQ(&KorBaseUnknown::ClassId(), &meta->ClassId());
  EXPECT_EQ(KorBaseUnknown::CreateItself(), nullptr);
  EXPECT_EQ(KorBaseUnknown::MetaObject(), meta);

  Probe* p = new Probe;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetMetaObject(), meta);
  EXPECT_STREQ(p->IsA(), "KorBaseUnknown");
  EXPECT_NE(p->IsAKindOf("KorBaseUnknown"), 0);
  EXPECT_EQ(p->IsAKindOf("KorQuilEvent"), 0);
  EXPECT_EQ(p->IsAKindOf(nullptr), 0);
  EXPECT_EQ(p->GetImpl(), p);
  EXPECT_EQ(p->IsNull(), 0);
  EXPECT_NE(p->IsEqual(p), 0);
  EXPECT_EQ(p->IsEqual(nullptr), 0);
  p->Release();
}

TEST_F(PlatformCore, ClassIdentifiersComeFromTheName) {
  // The same name gives the same identifier in any meta-class; other names differ.
  KorMetaClass again("KorBaseUnknown", TypeOfClass_Implementation, nullptr, "", "", 0);
  EXPECT_EQ(again.ClassId(), KorBaseUnknown::ClassId());
  std::set<std::string> seen;
  for (const char* name : {"KorBaseUnknown", "KorQuilEvent", "KorQuilError", "KorLifError", "A", "B", ""}) {
    KorMetaClass m(name, TypeOfClass_Implementation, nullptr, "", "", 0);
    const KorGUID& g = m.ClassId();
    seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
  }
  EXPECT_EQ(seen.size(), 7u);
}

TEST_F(PlatformCore, SmartReferenceHoldsOneReference) {
  Probe* p = new Probe;
  ASSERT_NE(p, nullptr);
  {
    KorBaseUnknown_var a(p);
    EXPECT_EQ(p->RefCount(), 2u);
    KorBaseUnknown_var b(a);
    EXPECT_EQ(p->RefCount(), 3u);
    KorBaseUnknown_var c(std::move(b));
    EXPECT_EQ(p->RefCount(), 3u);
    EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)
    a = c;            // same object: count unchanged
    EXPECT_EQ(p->RefCount(), 3u);
    KorBaseUnknown_var& self = a;  // through a reference, so the self-assignment is on purpose
    a = self;
    EXPECT_EQ(p->RefCount(), 3u);
    c = KorBaseUnknown_var();
    EXPECT_EQ(p->RefCount(), 2u);
    EXPECT_TRUE(a == KorBaseUnknown_var(p));
    EXPECT_EQ(a.get(), p);
  }
  EXPECT_EQ(p->RefCount(), 1u);
  {
    KorBaseUnknown_var last(p);
    p->Release();  // the smart reference now holds the only one
    EXPECT_EQ(Probe::destroyed, 0);
  }
  EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(PlatformCore, SharablesCountAndFree) {
  ASSERT_EQ(sharablesAtStart_, 0);
  Sharable* s = new Sharable;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(kt::LiveSharables(), 1);
  EXPECT_EQ(s->AddRef(), 2u);
  EXPECT_EQ(s->Release(), 1u);
  Sharable::destroyed = 0;
  EXPECT_EQ(s->Release(), 0u);
  EXPECT_EQ(Sharable::destroyed, 1);
  EXPECT_EQ(kt::LiveSharables(), 0);
  EXPECT_EQ(kt::LiveComponents(), 0);  // a separate count from components
}

// ---- trace --------------------------------------------------------------------------------

TEST_F(PlatformCore, TraceOffWritesNothing) {
  KorTrace off("T", "d", KorTraMode_Off, "STDERR", 1024);
  EXPECT_FALSE(off.IsActive());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  off.TraPutLN("[D] nothing");
  KorTrace offOut("T", "d", KorTraMode_Off, "STDOUT", 1024);
  offOut.TraPutLN(std::string_view("[D] nothing either"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  kt::CaptureTrace(true);
  off.TraPutLN("[D] not captured");
  EXPECT_TRUE(kt::TraceLines().empty());
}

TEST_F(PlatformCore, TraceOnWritesOneLineToItsOutput) {
  KorTrace err("E", "d", KorTraMode_On, "STDERR", 1024);
  KorTrace out("O", "d", KorTraMode_On, "STDOUT", 1024);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  err.TraPutLN("[E] to stderr");
  out.TraPutLN(std::string_view("[D] to stdout"));
  out.TraPutLN(static_cast<const char*>(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[D] to stdout\n\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[E] to stderr\n");

  err.SetMode(KorTraMode_Off);
  testing::internal::CaptureStderr();
  err.TraPutLN("[E] silenced");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(err.GetMode(), KorTraMode_Off);
}

TEST_F(PlatformCore, TraceCaptureAndLongLines) {
  KorTrace t("KorTest", "a test channel", KorTraMode_On, "STDERR", 12);
  EXPECT_STREQ(t.GetName(), "KorTest");
  EXPECT_STREQ(t.GetDescription(), "a test channel");
  EXPECT_STREQ(t.GetOutput(), "STDERR");
  EXPECT_EQ(t.GetBufferSize(), 12);
  kt::CaptureTrace(true);
  testing::internal::CaptureStderr();
  t.TraPutLN("[D] short");
  t.TraPutLN("[D] exactly12");                            // 13 bytes: cut
  t.TraPutLN("[D] 12345678");                             // 12 bytes: kept
  t.TraPutLN("[D] \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9xx");   // cut between characters, not inside one
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // captured lines are not written
  const std::vector<std::string> expected = {"[D] short", "[D] exact...", "[D] 12345678", "[D] \xC3\xA9\xC3\xA9..."};
  EXPECT_EQ(kt::TraceLines(), expected);
  kt::ClearTrace();
  EXPECT_TRUE(kt::TraceLines().empty());
}

TEST_F(PlatformCore, TraceLinesFromManyThreadsStayWhole) {
  KorTrace t("T", "d", KorTraMode_On, "STDERR", 1024);
  testing::internal::CaptureStderr();
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([&t, n] {
      const std::string line = "[D] thread " + std::to_string(n) + " " + std::string(200, static_cast<char>('a' + n));
      for (int i = 0; i < kLines; ++i) t.TraPutLN(line);
    });
  for (auto& th : threads) th.join();
  const std::string all = testing::internal::GetCapturedStderr();
  std::vector<int> perThread(kThreads, 0);
  std::size_t start = 0;
  int lines = 0;
  for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = all.substr(start, nl - start);
    ++lines;
    ASSERT_EQ(line.size(), 213u) << line;
    const int n = line[11] - '0';
    ASSERT_GE(n, 0);
    ASSERT_LT(n, kThreads);
    EXPECT_EQ(line, "[D] thread " + std::to_string(n) + " " + std::string(200, static_cast<char>('a' + n)));
    ++perThread[static_cast<std::size_t>(n)];
  }
  EXPECT_EQ(start, all.size());
  EXPECT_EQ(lines, kThreads * kLines);
  for (int n = 0; n < kThreads; ++n) EXPECT_EQ(perThread[static_cast<std::size_t>(n)], kLines);
}

// ---- assertion reports and the environment ---------------------------------------------------

TEST_F(PlatformCore, AssertionReportsArePrintedOnlyWhenAskedForOrRecorded) {
  // Nothing in this process has turned them on: the default writes nothing.
  testing::internal::CaptureStderr();
  __OmyAssertionFailed("Source.cpp", 41, "rc >= 0");
  KOR_ASSERTION_FAILED();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  KorShowAssertionReports(true);
  testing::internal::CaptureStderr();
  __OmyAssertionFailed("Source.cpp", 42, "rc >= 0");
  __OmyAssertionFailed("Other.cpp", 7);
  const int line = __LINE__ + 1;
  KOR_ASSERTION_FAILED();
  KorShowAssertionReports(false);
  // This file is named as the source tree names it, not by the path of the build machine.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "assertion failed at Source.cpp:42: rc >= 0\nassertion failed at Other.cpp:7\n"
            "assertion failed at tests/platform_component_test.cpp:" +
                std::to_string(line) + "\n");

  kt::RecordAssertions(true);
  testing::internal::CaptureStderr();
  __OmyAssertionFailed("Source.cpp", 43, "x");
  KOR_ASSERTION_FAILED();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const auto reports = kt::Assertions();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].file, "Source.cpp");
  EXPECT_EQ(reports[0].line, 43);
  EXPECT_EQ(reports[0].check, "x");
  EXPECT_EQ(reports[1].file, "tests/platform_component_test.cpp");
  EXPECT_EQ(reports[1].check, "");
  kt::ClearAssertions();
  EXPECT_TRUE(kt::Assertions().empty());
}

TEST(PlatformCoreDeath, FatalErrorAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(KorFatalErrorSimple("broken contract", "Here.cpp", 3), "fatal error at Here.cpp:3: broken contract");
}

TEST_F(PlatformCore, EnvironmentLookup) {
  ASSERT_EQ(setenv("KOR_H1_PROBE_VAR", "value", 1), 0);
  ASSERT_NE(KorGetEnv("KOR_H1_PROBE_VAR"), nullptr);
  EXPECT_STREQ(KorGetEnv("KOR_H1_PROBE_VAR"), "value");
  ASSERT_EQ(setenv("KOR_H1_PROBE_VAR", "", 1), 0);
  ASSERT_NE(KorGetEnv("KOR_H1_PROBE_VAR"), nullptr);  // set but empty is still set
  unsetenv("KOR_H1_PROBE_VAR");
  EXPECT_EQ(KorGetEnv("KOR_H1_PROBE_VAR"), nullptr);
  EXPECT_EQ(KorGetEnv(nullptr), nullptr);
}

// ---- message catalogues ----------------------------------------------------------------------

class NlsCatalogue : public PlatformCore {
 protected:
  void SetUp() override {
    PlatformCore::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("kor_nls_" + std::to_string(getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KOR_NLS_PATH");
    std::filesystem::remove_all(dir_);
    PlatformCore::TearDown();
  }
  void Write(const std::string& catalogue, const std::string& text) {
    std::ofstream(dir_ / (catalogue + ".CATNls"), std::ios::binary) << text;
  }
  std::filesystem::path dir_;
};

TEST_F(NlsCatalogue, ShippedCatalogueIsFoundBesideTheLibrary) {
  unsetenv("KOR_NLS_PATH");
  for (const char* key : {"CallFailed", "FetchSecurityContextFailed", "CannotRetrieveZandoreController"}) {
    SCOPED_TRACE(key);
    const KorUnicodeString text = KorGetNlsString("SKorDQSustainabilityNLS", key);
    EXPECT_NE(text, (std::string("SKorDQSustainabilityNLS.") + key).c_str());
    EXPECT_GT(text.GetLengthInChar(), 20);
    EXPECT_EQ(text.SearchSubString(KorUnicodeString("\""), 0), -1);  // quotes are not part of the text
  }
  EXPECT_EQ(KorGetNlsString("SKorDQSustainabilityNLS", "NoSuchKey"), "SKorDQSustainabilityNLS.NoSuchKey");
}

TEST_F(NlsCatalogue, ParsesEntriesCommentsAndEscapes) {
  Write("Probe",
        "// a comment line\n"
        "Plain = \"Plain text.\";\n"
        "  Spaced\t=\t\"With  blanks\" ;  // trailing comment\r\n"
        "Escaped = \"Say \\\"hi\\\" \\\\ done\";\n"
        "NoSemicolon = \"kept\"\n"
        "Broken = unquoted;\n"
        "Utf8 = \"caf\xC3\xA9 \xFF\";\n"
        "/* block\n comment */ AfterBlock = \"after\";\n"
        "Twice = \"first\";\nTwice = \"second\";\n"
        "Slashes = \"http://host//path\";\n"
        "Controls = \"one\\ntwo\\tthree \\q\";\n");
  ASSERT_EQ(setenv("KOR_NLS_PATH", dir_.c_str(), 1), 0);
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"Plain", "Plain text."},          {"Spaced", "With  blanks"}, {"Escaped", "Say \"hi\" \\ done"},
      {"NoSemicolon", "kept"},           {"Broken", "Probe.Broken"}, {"Utf8", "caf\xC3\xA9 \xEF\xBF\xBD"},
      {"AfterBlock", "after"},           {"Twice", "second"},        {"Slashes", "http://host//path"},
      {"Missing", "Probe.Missing"},      {"plain", "Probe.plain"},  // keys are case-sensitive
      {"Controls", "one\ntwo\tthree q"},  // \n and \t stand for the controls, any other escape for itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(KorGetNlsString("Probe", c.key).Utf8(), c.text);
  }
}

TEST_F(NlsCatalogue, UnknownCatalogueAndBadNamesFallBack) {
  Write("Known", "Key = \"value\";\n");
  ASSERT_EQ(setenv("KOR_NLS_PATH", dir_.c_str(), 1), 0);
  EXPECT_EQ(KorGetNlsString("Known", "Key"), "value");
  EXPECT_EQ(KorGetNlsString("Unknown", "Key"), "Unknown.Key");
  EXPECT_EQ(KorGetNlsString("../Known", "Key"), "../Known.Key");
  EXPECT_EQ(KorGetNlsString(nullptr, "Key"), ".Key");
  EXPECT_EQ(KorGetNlsString("Known", nullptr), "Known.");
  EXPECT_EQ(KorGetNlsString("Known", ""), "Known.");
  // A catalogue that appears later is found then.
  EXPECT_EQ(KorGetNlsString("Late", "Key"), "Late.Key");
  Write("Late", "Key = \"arrived\";\n");
  EXPECT_EQ(KorGetNlsString("Late", "Key"), "arrived");
}

TEST_F(NlsCatalogue, ConcurrentLookupsAgree) {
  Write("Shared", "A = \"alpha\";\nB = \"beta\";\n");
  ASSERT_EQ(setenv("KOR_NLS_PATH", dir_.c_str(), 1), 0);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 200; ++i) {
        if (KorGetNlsString("Shared", "A") != "alpha") ++wrong;
        if (KorGetNlsString("Shared", "B") != "beta") ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- identifiers -----------------------------------------------------------------------------

// True when `s` is a version-4 identifier: lower-case hexadecimal in groups 8-4-4-4-12
// (or the 32 digits alone), version digit 4 and an RFC 4122 variant digit.
bool IsVersion4(const std::string& s, bool dashes) {
  if (s.size() != (dashes ? 36u : 32u)) return false;
  if (dashes && (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')) return false;
  const std::string hex =
      dashes ? s.substr(0, 8) + s.substr(9, 4) + s.substr(14, 4) + s.substr(19, 4) + s.substr(24) : s;
  if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  return hex[12] == '4' && std::string("89ab").find(hex[16]) != std::string::npos;
}

// A test program holds one platform, the testing build: with the shipped one loaded as well,
// each would keep its own session, transport and counters, and the seams a test sets would
// miss the copy the library calls.
TEST(PlatformBuild, ATestLoadsTheTestingPlatformAlone) {
  void* testing = dlopen("libKorPlatformForTests.so", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(testing, nullptr);
  if (testing) dlclose(testing);
  for (const char* shipped : {"libKorPlatform.so", "libKorPlatform.so.1"}) {
    SCOPED_TRACE(shipped);
    void* handle = dlopen(shipped, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(handle, nullptr);
    if (handle) dlclose(handle);
  }
  // The functions the library calls are the testing build's.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&KorGetNlsString), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_NE(std::string(info.dli_fname).find("libKorPlatformForTests.so"), std::string::npos) << info.dli_fname;
}

TEST_F(PlatformCore, RandomIdentifiersAreVersion4AndDistinct) {
  EXPECT_TRUE(IsVersion4("0123abcd-ef01-4234-9678-9abcdef01234", true));  // the check itself
  EXPECT_FALSE(IsVersion4("0123abcd-ef01-3234-9678-9abcdef01234", true));
  EXPECT_FALSE(IsVersion4("0123abcd-ef01-4234-c678-9abcdef01234", true));
  EXPECT_FALSE(IsVersion4("0123ABCD-ef01-4234-9678-9abcdef01234", true));
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    KorUnicodeString id("previous");
    ASSERT_EQ(KorQuilxToolsServices::GUIDGenerator(id, 1), KOR_S_OK);
    ASSERT_TRUE(IsVersion4(id.Utf8(), true)) << id.Utf8();
    seen.insert(id.Utf8());
    KorUuid u = KorUuid::Generate();
    ASSERT_FALSE(u.IsNull());
    ASSERT_TRUE(IsVersion4(u.ToString(), true)) << u.ToString();
    seen.insert(u.ToString());
  }
  EXPECT_EQ(seen.size(), 1000u);

  KorUnicodeString plain;
  ASSERT_EQ(KorQuilxToolsServices::GUIDGenerator(plain, 0), KOR_S_OK);
  EXPECT_TRUE(IsVersion4(plain.Utf8(), false)) << plain.Utf8();
  KorUnicodeString kept("kept");
  EXPECT_LT(KorQuilxToolsServices::GUIDGenerator(kept, 7), 0);
  EXPECT_EQ(kept, "kept");
}

TEST_F(PlatformCore, UuidFromText) {
  EXPECT_TRUE(KorUuid().IsNull());
  EXPECT_TRUE(KorUuid(nullptr).IsNull());
  EXPECT_TRUE(KorUuid("").IsNull());
  KorUuid a("abc"), b("abc"), c("abd");
  EXPECT_FALSE(a.IsNull());
  EXPECT_STREQ(a.ToString(), "abc");
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a < c);
}

}  // namespace
