// The simulator's fixture data: a broken file is named, and the base URL is put everywhere.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Fixtures.h"

#include "SimTestSupport.h"

namespace {

using namespace kpisim;
using namespace kpisim_test;
using namespace std::chrono_literals;

// Copies the real data directory into a fresh TempDir for each case, spoils one file there and
// expects Fixtures::Load to throw a FixtureError whose text contains that file's name; a second
// test renders the preferences from the intact data.
TEST(FixturesLoad, ReportsTheFileAtFault) {
  struct Case {
    const char* file;
    const char* content;  // nullptr removes the file
  };
  const Case cases[] = {
      {"metrics.json", nullptr},
      {"metrics.json", R"({"GWP": {"unit": "kg"}})"},
      {"metrics.json", R"({"GWP": {"unit": 3, "base": 1}})"},
      {"metrics.json", "{}"},
      {"cockpits.json", R"({"cockpits": {}})"},
      {"formulas.json", "[1, 2"},
      {"metric-nls.json", R"({"GWP": 1})"},
      {"error-messages.json", "[]"},
      {"admin-preferences.json", R"({"preferences": []})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + (c.content ? c.content : "(removed)"));
    TempDir dir;
    // A full copy with a single fault means the name in the error can come from that file alone,
    // and kDataDir stays as it was.
    fs::copy(kDataDir, dir.path(), fs::copy_options::recursive);
    if (c.content) {
      std::ofstream(dir.path() / c.file, std::ios::trunc) << c.content;
    } else {
      fs::remove(dir.path() / c.file);
    }
    try {
      Fixtures::Load(dir.path());
      // Reached when Load returns normally; ADD_FAILURE records and goes on, so the remaining
      // cases still run.
      ADD_FAILURE() << "loaded a broken data directory";
    } catch (const FixtureError& e) {
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
  }
}

TEST(FixturesLoad, SubstitutesTheBaseUrlEverywhere) {
  const Fixtures fx = Fixtures::Load(kDataDir);
  const std::string text = fx.AdminPreferences("http://127.0.0.1:4242");
  EXPECT_EQ(text.find(Fixtures::kBaseUrlPlaceholder), std::string::npos);
  const json::value doc = Parse(text);
  // Without this flag a document lacking the preference would pass, since the loop would compare
  // nothing.
  bool found = false;
  for (const auto& pref : doc.at("preferences").as_array()) {
    if (pref.at("name") == "ZandorControllerURL") {
      EXPECT_EQ(pref.at("value"), "http://127.0.0.1:4242/ZandorController");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
