// End to end: what the tools tell about themselves and where they find what they need, as a
// user of an installed or a copied tree meets it: --version of kordq and kpi-sim, kpi-sim's
// fixture data found beside its binary (a copy of bin/ and share/ elsewhere works, with no
// source tree behind it), and the manual pages and shell completions written from the parsers.
//
// Every program runs as a child process bounded in time (TestProcess kills what overstays);
// kpi-sim listens on 127.0.0.1 with an ephemeral port. The tests skip when the binaries are not
// built (KORDQ_BIN_DIR names their directory).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "KorHttpLibraryVersions.h"
#include "TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Ran {
  std::optional<int> status;  // none: killed after the time-out
  std::string out, err;
};

// The environment of this process without the variables a test decides itself, plus `add`.
std::vector<std::string> Environment(const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "KOR_SESSION" || name == "KPI_SIM_DATA" || name == "KorDQTrace") continue;
    env.push_back(entry);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

Ran RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const std::string& cwd = {}) {
  TestProcess process;
  TestProcess::Options options;
  options.argv = argv;
  options.env = Environment(env);
  options.cwd = cwd;
  std::string error;
  Ran run;
  if (!process.Start(options, error)) {
    ADD_FAILURE() << error;
    return run;
  }
  run.status = process.Wait(60s);
  run.out = process.out;
  run.err = process.err;
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("KORDQ_BIN_DIR");
    if (dir == nullptr) GTEST_SKIP() << "KORDQ_BIN_DIR is not set";
    bin_ = dir;
    if (::access((bin_ / "kordq").c_str(), X_OK) != 0 || ::access((bin_ / "kpi-sim").c_str(), X_OK) != 0)
      GTEST_SKIP() << "kordq or kpi-sim is not built in " << dir;
    std::string pattern = (fs::temp_directory_path() / "kordq-tools-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temp_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!temp_.empty()) fs::remove_all(temp_, ec);
  }

  std::string Kordq() const { return (bin_ / "kordq").string(); }
  std::string KpiSim() const { return (bin_ / "kpi-sim").string(); }

  fs::path bin_, temp_;
};

// --- --version -------------------------------------------------------------------------------

TEST_F(ToolsTest, KordqVersionNamesItselfAndTheHttpAndTlsLibrariesItRunsWith) {
  // Anywhere on the command line, and without a session: a person asks before anything works.
  const std::vector<std::vector<std::string>> commandLines = {
      {"--version"}, {"--version", "discover"}, {"discover", "--version"}, {"--json", "--version"}};
  for (const auto& args : commandLines) {
    std::vector<std::string> argv = {Kordq()};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const Ran r = RunToEnd(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3U) << r.out;
    EXPECT_EQ(lines[0], "kordq " KORDQ_TEST_PROJECT_VERSION);
    // The libraries loaded at run time, as this process (linked against the same ones) sees them.
    EXPECT_EQ(lines[1], KorHttpLibraryVersion());
    EXPECT_EQ(lines[1].rfind("libcurl ", 0), 0U) << lines[1];
    EXPECT_EQ(lines[2], KorTlsLibraryVersion());
    EXPECT_FALSE(lines[2].empty());
  }
}

TEST_F(ToolsTest, KpiSimVersionNeedsNoOtherOption) {
  // --session-out is required for a run, not to ask the version.
  const Ran r = RunToEnd({KpiSim(), "--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kpi-sim " KORDQ_TEST_PROJECT_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

// --- kpi-sim's data --------------------------------------------------------------------------

// A copy of kpi-sim laid out as a prefix: TREE/bin/kpi-sim, with TREE/share/kpi-sim/data when
// `withData`.
fs::path CopyTree(const fs::path& from, const fs::path& tree, bool withData) {
  fs::create_directories(tree / "bin");
  fs::copy_file(from / "kpi-sim", tree / "bin" / "kpi-sim");
  if (withData) {
    fs::create_directories(tree / "share" / "kpi-sim");
    fs::copy(from.parent_path() / "share" / "kpi-sim" / "data", tree / "share" / "kpi-sim" / "data",
             fs::copy_options::recursive);
  }
  return tree / "bin" / "kpi-sim";
}

TEST_F(ToolsTest, KpiSimFindsItsDataBesideItsBinaryUnlessTheVariableOrTheOptionSaysOtherwise) {
  const fs::path full = CopyTree(bin_, temp_ / "full", true);
  const fs::path bare = CopyTree(bin_, temp_ / "bare", false);
  const fs::path empty = temp_ / "empty";
  fs::create_directories(empty);
  const std::string fullData = (temp_ / "full" / "share" / "kpi-sim" / "data").string();

  struct Case {
    const char* name;
    fs::path program;
    std::vector<std::string> env, args;
    bool starts;
    std::vector<std::string> stderrHas;  // when it does not start
  };
  const Case cases[] = {
      {"the copy's own data", full, {}, {}, true, {}},
      // No source tree to fall back on: it says where it looked and how to point it elsewhere.
      {"a copy without data",
       bare,
       {},
       {},
       false,
       {(temp_ / "bare" / "share" / "kpi-sim" / "data").string(), "pass --data DIR or set KPI_SIM_DATA"}},
      {"the variable names the data", bare, {"KPI_SIM_DATA=" + fullData}, {}, true, {}},
      // A set variable wins over the copy beside the binary, even when it is wrong.
      {"the variable names a directory without data",
       full,
       {"KPI_SIM_DATA=" + empty.string()},
       {},
       false,
       {empty.string()}},
      {"--data wins over the variable", full, {"KPI_SIM_DATA=" + empty.string()}, {"--data", fullData}, true, {}},
      {"an empty variable is no choice", full, {"KPI_SIM_DATA="}, {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {c.program.string(), "--port", "0", "--layout", "onpremise", "--session-out", "-"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    TestProcess sim;
    TestProcess::Options options;
    options.argv = argv;
    options.env = Environment(c.env);
    options.cwd = "/";  // nothing relative to the working directory either
    std::string error;
    ASSERT_TRUE(sim.Start(options, error)) << error;
    // Started: the banner and the session; refused: it ends by itself.
    sim.ReadUntil([&sim] { return std::count(sim.out.begin(), sim.out.end(), '\n') >= 2; }, 30s);
    if (c.starts) {
      EXPECT_EQ(sim.out.rfind("kpi-sim listening on http://127.0.0.1:", 0), 0U) << sim.out << sim.err;
      EXPECT_NE(sim.out.find("\"tenant\""), std::string::npos) << sim.out;
      sim.Kill(SIGTERM);
      EXPECT_EQ(sim.Wait(10s), 0) << sim.err;
    } else {
      EXPECT_EQ(sim.Wait(30s), 2) << sim.out << sim.err;
      EXPECT_EQ(sim.out, "");
      for (const std::string& part : c.stderrHas) EXPECT_NE(sim.err.find(part), std::string::npos) << sim.err;
    }
  }
}

// --- manual pages and completions ---------------------------------------------------------------

// The commands `kordq --help` lists, the parser's own account.
std::vector<std::string> HelpCommands(const std::string& help) {
  std::vector<std::string> names;
  bool inList = false;
  for (const std::string& line : Lines(help)) {
    if (line.rfind("Subcommands:", 0) == 0) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    if (line.empty() || line[0] != ' ') break;
    std::istringstream words(line);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  return names;
}

// A name as the page writes it: roff takes a bare "-" for a hyphen, the page means a minus.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

class ManualTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    if (IsSkipped()) return;
    manual_ = bin_.parent_path() / "manual";
    if (!fs::exists(manual_ / "kordq.1")) GTEST_SKIP() << "no manual pages in " << manual_;
  }

  // `words` completed by the generated bash completion of `tool`, as bash offers them.
  std::vector<std::string> Complete(const std::string& tool, const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words) array += " '" + w + "'";
    const std::string script = "source '" + (manual_ / (tool + ".bash")).string() + "' && cd '" + temp_.string() +
                               "' && COMP_WORDS=(" + array + ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                               " && _" + (tool == "kordq" ? tool : std::string("kpi_sim")) +
                               " && printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Ran r = RunToEnd({"/bin/bash", "--norc", "--noprofile", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return Lines(r.out);
  }

  fs::path manual_;
};

TEST_F(ManualTest, TheManualPageAndTheCompletionsNameEveryCommandTheParserHas) {
  const Ran help = RunToEnd({Kordq(), "--help"});
  ASSERT_EQ(help.status, 0);
  const std::vector<std::string> commands = HelpCommands(help.out);
  ASSERT_FALSE(commands.empty()) << help.out;
  const std::string page = ReadFile(manual_ / "kordq.1");
  const std::string bash = ReadFile(manual_ / "kordq.bash");
  const std::string zsh = ReadFile(manual_ / "_kordq");
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_NE(page.find(".SS \"kordq " + Roff(command) + " "), std::string::npos);
    EXPECT_NE(zsh.find("'" + command + ":"), std::string::npos);
    // Each command's own options are offered after it.
    const Ran commandHelp = RunToEnd({Kordq(), command, "--help"});
    for (const std::string& line : Lines(commandHelp.out)) {
      const std::size_t dash = line.find("--");
      if (line.rfind("  ", 0) != 0 || dash == std::string::npos || dash > 8) continue;
      const std::string option = line.substr(dash, line.find_first_of(" ,", dash) - dash);
      SCOPED_TRACE(option);
      EXPECT_NE(page.find("\\fB" + Roff(option) + "\\fR"), std::string::npos);
      const std::vector<std::string> offered = Complete("kordq", {"kordq", command, option});
      EXPECT_NE(std::find(offered.begin(), offered.end(), option), offered.end());
    }
  }
  EXPECT_NE(bash.find("complete -o default -F _kordq kordq"), std::string::npos);
}

TEST_F(ManualTest, BashCompletesCommandsOptionsAndFiles) {
  fs::create_directories(temp_ / "sessions");
  std::ofstream(temp_ / "session.json") << "{}";
  struct Case {
    std::string tool;
    std::vector<std::string> words;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {"kordq", {"kordq", "met"}, {"metrics", "metric-key"}},
      {"kordq", {"kordq", "metrics", "--d"}, {"--domain"}},
      // A global option after the command: the parser allows it there.
      {"kordq", {"kordq", "call", "--sess"}, {"--session"}},
      // Before a command, an option is no command.
      {"kordq", {"kordq", "--vers"}, {"--version"}},
      // An option that takes a value completes files.
      {"kordq", {"kordq", "--session", "sess"}, {"session.json", "sessions"}},
      {"kpi-sim", {"kpi-sim", "--lay"}, {"--layout"}},
      {"kpi-sim", {"kpi-sim", "--replay", "sess"}, {"session.json", "sessions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    std::vector<std::string> offered = Complete(c.tool, c.words);
    std::sort(offered.begin(), offered.end());
    std::vector<std::string> expected = c.offered;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(offered, expected);
  }
}

TEST_F(ManualTest, ThePagesRenderWithoutWarningsAndTheZshCompletionsParse) {
  for (const char* name : {"kordq", "kpi-sim"}) {
    const std::string tool = name;
    SCOPED_TRACE(tool);
    const std::string page = ReadFile(manual_ / (tool + ".1"));
    EXPECT_EQ(page.rfind(".TH ", 0), 0U);
    EXPECT_NE(page.find(" " KORDQ_TEST_PROJECT_VERSION "\""), std::string::npos);
    // The compressed page is the same page.
    const Ran gunzip = RunToEnd({"/bin/gzip", "-dc", (manual_ / (tool + ".1.gz")).string()});
    EXPECT_EQ(gunzip.status, 0);
    EXPECT_EQ(gunzip.out, page);
    if (::access("/usr/bin/man", X_OK) == 0) {
      const Ran man = RunToEnd({"/usr/bin/man", "--warnings", "-l", (manual_ / (tool + ".1")).string()},
                               {"MANPAGER=cat", "MANWIDTH=80", "LC_ALL=C.UTF-8"});
      EXPECT_EQ(man.status, 0);
      EXPECT_EQ(man.err, "");
      EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos);
    }
    if (::access("/usr/bin/zsh", X_OK) == 0) {
      const Ran zsh = RunToEnd({"/usr/bin/zsh", "-n", (manual_ / ("_" + tool)).string()});
      EXPECT_EQ(zsh.status, 0) << zsh.err;
      EXPECT_EQ(zsh.err, "");
    }
  }
}

}  // namespace
