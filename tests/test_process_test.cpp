// The tests' child-process runner: what a child wrote is all in `out` and `err` once Wait has
// seen it end, however late the runner came to read it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace {

TEST(TestProcessTest, WaitKeepsWhatAChildWroteJustBeforeItEnded) {
  // More than one read's worth on each stream, and the runner reads only after the child has
  // ended: the whole of it is in the pipes, and nothing more comes.
  const std::string script = "i=0; while [ $i -lt 2000 ]; do echo line-$i; i=$((i+1)); done; echo failed-line >&2";
  TestProcess process;
  TestProcess::Options options;
  options.argv = {"/bin/sh", "-c", script};
  std::string error;
  ASSERT_TRUE(process.Start(options, error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(process.Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(process.out.rfind("line-0\n", 0), 0U);
  EXPECT_TRUE(process.out.ends_with("line-1999\n"));
  EXPECT_EQ(process.err, "failed-line\n");
}

}  // namespace
