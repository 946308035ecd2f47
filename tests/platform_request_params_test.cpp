// A request keeps the parameters it was made from, whether it copied them or took them over.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KorAsyncHttpRequest.h"

namespace {

struct Sample {
  std::int32_t method;
  const char* url;
  std::vector<std::string> lines;
  const char* body;  // null: no body
};

KorAsyncHttpRequest::Params ParamsOf(const Sample& s) {
  KorAsyncHttpRequest::Params p;
  p.Method = s.method;
  p.URL = KorSysTSUnicodeString(s.url);
  for (const std::string& line : s.lines) p.HeaderLines.Append(KorUnicodeString(line.c_str()));
  if (s.body) p.SetPostData(s.body);
  return p;
}

void ExpectCarries(const KorAsyncHttpRequest::Params& got, const Sample& s) {
  EXPECT_EQ(got.Method, s.method);
  EXPECT_EQ(got.URL.Utf8(), s.url);
  std::vector<std::string> lines;
  for (const KorUnicodeString& line : got.HeaderLines) lines.push_back(line.Utf8());
  EXPECT_EQ(lines, s.lines);
  EXPECT_EQ(got.HasPostData, s.body != nullptr);
  EXPECT_EQ(got.PostData.Utf8(), s.body ? s.body : "");
}

TEST(KorAsyncHttpRequestParams, CopiedAndTakenOverAlike) {
  // Texts past any short-string room, so that a taken-over text is really handed across.
  const std::string longLine = "SecurityContext: " + std::string(300, 't');
  const std::string longBody = "{\"data\":\"" + std::string(5000, 'x') + "\"}";
  const std::vector<Sample> samples = {
      {1, "http://127.0.0.1:1/a?x=1", {"SecurityContext: a.b.c"}, nullptr},
      {2,
       "http://127.0.0.1:1/post/with/a/rather/long/path/0123456789abcdef",
       {longLine, "Content-Type: application/json"},
       longBody.c_str()},
      {2, "http://127.0.0.1:1/", {}, ""},  // an empty body is still a body
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.url);
    const KorAsyncHttpRequest::Params source = ParamsOf(s);
    auto* copied = new KorAsyncHttpRequest(source);
    ExpectCarries(copied->GetParams(), s);
    ExpectCarries(source, s);  // a copy leaves its source as it was
    copied->Release();

    KorAsyncHttpRequest::Params given = ParamsOf(s);
    auto* taken = new KorAsyncHttpRequest(std::move(given));
    ExpectCarries(taken->GetParams(), s);
    taken->Release();
  }
}

}  // namespace
