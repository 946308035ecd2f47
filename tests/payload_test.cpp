// The request payload: default fields from the environment, the two forms of "urlTavrel",
// the field rules and the body form.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KorDQSustainabilityRequestPayload.h"
#include "KorDQTestHelpers.h"
#include "TestSupport.h"

namespace {

using Payload = KorDQSustainabilityRequestPayload;
using Fields = std::map<std::string, std::string>;

// The body's pairs; a name seen twice would be a fault of the payload.
Fields Pairs(const KorUnicodeString& body) {
  Fields fields;
  const std::string& text = body.Utf8();
  if (text.empty()) return fields;
  std::size_t from = 0;
  while (true) {
    const std::size_t end = text.find('&', from);
    const std::string pair = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const std::size_t eq = pair.find('=');
    const std::string name = pair.substr(0, eq);
    EXPECT_EQ(fields.count(name), 0u) << "name twice: " << name;
    fields[name] = eq == std::string::npos ? std::string("<no =>") : pair.substr(eq + 1);
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return fields;
}

// What a form decoder makes of a value: "%XX" is the byte XX and "+" a blank.
std::string FormDecoded(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out += ' ';
    } else if (value[i] == '%' && i + 2 < value.size()) {
      out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

class PayloadTest : public PlatformTest {
 protected:
  TraceOn trace_;
};

TEST_F(PayloadTest, DefaultFieldsComeFromTheEnvironment) {
  boost::json::object session =
      TenantSession("Cloud1", "https://plm.example:443/quenda", "https://eu1.example:8443/Ardentis");
  SetSecurity(session, {"alice", "Org", "Space", "Role"});
  SetLoginTicketAuth(session, "ST-secret-ticket", "second");
  UseSession(session);

  auto payload = Make<Payload>();
  ASSERT_TRUE(payload);
  // Each value percent-encoded once.
  EXPECT_EQ(Pairs(payload->toString()), (Fields{
                                            {"10X-Forwarded-Host", "eu1.example%3A8443"},
                                            {"serverTavrel", "https%3A%2F%2Fplm.example%3A443"},
                                            {"urlTavrel", "https%3A%2F%2Fplm.example%2Fquenda"},
                                            {"ticketTavrel", "ST-secret-ticket"},
                                            {"userID", "alice"},
                                        }));
  for (const std::string& line : KorPlatformTesting::TraceLines())
    EXPECT_EQ(line.find("ST-secret-ticket"), std::string::npos) << line;
}

TEST_F(PayloadTest, WithoutEnvironmentThePayloadIsEmpty) {
  UseSession(boost::json::object{});
  auto payload = Make<Payload>();
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->toString().Utf8(), "");
}

TEST_F(PayloadTest, TavrelUrlGivesServerAndEncodedQuendaUrl) {
  struct Case {
    const char* tavrel;
    const char* server;
    const char* url;
  };
  const Case cases[] = {
      {"https://plm.example:443/quenda", "https://plm.example:443", "https%3A%2F%2Fplm.example%2Fquenda"},
      // No port: the scheme's colon is not a port, so the whole URL is encoded as it is.
      {"https://plm.example/quenda", "https://plm.example", "https%3A%2F%2Fplm.example%2Fquenda"},
      {"https://plm.example/other", "https://plm.example/other", "https%3A%2F%2Fplm.example%2Fother"},
      {"https://plm.example:8443/quenda/x/quenda", "https://plm.example:8443/x", "https%3A%2F%2Fplm.example%2Fquenda"},
      {"plm.example:8443/quenda", "plm.example:8443", "plm.example%2Fquenda"},
      {"plmhost/quenda", "plmhost", "plmhost%2Fquenda"},
      {"https://plm.example:443", "https://plm.example:443", "https%3A%2F%2Fplm.example%2Fquenda"},
      // A host in brackets ends at "]": its colons are not a port.
      {"https://[fd00::1]/quenda", "https://[fd00::1]", "https%3A%2F%2F%5Bfd00%3A%3A1%5D%2Fquenda"},
      {"https://[fd00::1]:8443/quenda", "https://[fd00::1]:8443", "https%3A%2F%2F%5Bfd00%3A%3A1%5D%2Fquenda"},
      {"http://[::1]", "http://[::1]", "http%3A%2F%2F%5B%3A%3A1%5D"},
      // Only the authority has a port: a colon in the path or the query is not one.
      {"https://plm.example/a:b/quenda", "https://plm.example/a:b", "https%3A%2F%2Fplm.example%2Fa%3Ab%2Fquenda"},
      {"https://plm.example/quenda?x=a:b", "https://plm.example?x=a:b",
       "https%3A%2F%2Fplm.example%2Fquenda%3Fx%3Da%3Ab"},
      // The userinfo stays with the Tavrel host: the body goes to the index host.
      {"https://user@plm.example:8443/quenda", "https://plm.example:8443", "https%3A%2F%2Fplm.example%2Fquenda"},
      {"https://alice:k%2F+q@plm.example/quenda", "https://plm.example", "https%3A%2F%2Fplm.example%2Fquenda"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tavrel);
    UseSession(TenantSession("Cloud1", c.tavrel, ""));
    auto payload = Make<Payload>();
    ASSERT_TRUE(payload);
    std::string server, url;
    payload->GetElement("serverTavrel", server);
    payload->GetElement("urlTavrel", url);
    EXPECT_EQ(FormDecoded(server), c.server) << server;
    EXPECT_EQ(url, c.url);
  }
}

TEST_F(PayloadTest, BodyFormOfTheFields) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> stored;
    const char* body;
  };
  const Case cases[] = {
      {"one field", {{"Domain", "Cars"}}, "Domain=Cars"},
      {"stored twice keeps the second", {{"a", "1"}, {"a", "2"}}, "a=2"},
      {"empty value", {{"a", ""}}, "a="},
      {"empty name", {{"", "v"}}, "=v"},
      {"nothing is encoded", {{"q", "x&y=z %+"}}, "q=x&y=z %+"},
      {"a zero byte ends the body", {{"a", std::string("b\0c", 3)}}, "a=b"},
  };
  UseSession(boost::json::object{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = Make<Payload>();
    ASSERT_TRUE(payload);
    for (const auto& [name, value] : c.stored) EXPECT_EQ(payload->SetElement(name, value), 0);
    EXPECT_EQ(payload->toString().Utf8(), c.body);
  }
}

TEST_F(PayloadTest, FieldRules) {
  UseSession(boost::json::object{});
  auto payload = Make<Payload>();
  ASSERT_TRUE(payload);
  payload->SetElement("Name", "upper");
  payload->SetElement("name", "lower");
  payload->SetElement("v", "1");

  std::string value = "previous";
  EXPECT_EQ(payload->GetElement("Name", value), 0);
  EXPECT_EQ(value, "upper");
  // An absent name reads as empty and is added from then on.
  EXPECT_EQ(payload->GetElement("absent", value), 0);
  EXPECT_EQ(value, "");

  const std::string body = payload->toString().Utf8();
  EXPECT_NE(body.front(), '&');
  EXPECT_NE(body.back(), '&');
  EXPECT_EQ(Pairs(payload->toString()), (Fields{{"Name", "upper"}, {"name", "lower"}, {"v", "1"}, {"absent", ""}}));
}

TEST_F(PayloadTest, CopiesCarryEveryFieldAndStayIndependent) {
  UseSession(TenantSession("Cloud1", "https://plm.example:443/quenda", ""));
  auto source = Make<Payload>();
  ASSERT_TRUE(source);
  source->SetElement("mine", "1");
  const Fields original = Pairs(source->toString());
  ASSERT_EQ(original.count("serverTavrel"), 1u);

  auto copy = Make<Payload>(*source);
  ASSERT_TRUE(copy);
  EXPECT_EQ(Pairs(copy->toString()), original);
  copy->SetElement("mine", "2");
  EXPECT_EQ(Pairs(source->toString()), original);

  UseSession(boost::json::object{});
  auto target = Make<Payload>();
  ASSERT_TRUE(target);
  target->SetElement("dropped", "x");
  *target = *source;
  EXPECT_EQ(Pairs(target->toString()), original);
  Payload& self = *target;
  *target = self;
  EXPECT_EQ(Pairs(target->toString()), original);
}

}  // namespace
