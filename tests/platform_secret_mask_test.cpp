// The masking service: every form of every known secret, URL userinfo by its place and
// credential fields by name, in whole texts and in texts cut into pieces anywhere.
//
// Secrets stay known for the whole process, so each test registers values of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorOmxJsonFormat.h"
#include "KorSecretMask.h"
#include "KorTrace.h"
#include "TestSupport.h"

namespace {

constexpr const char* kMask = "********";

// The text through the stream, cut at `cuts` (offsets, increasing).
std::string Streamed(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::string out;
  KorSecretMaskStream stream([&out](std::string_view piece) { out.append(piece); });
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    stream.Write(std::string_view(text).substr(from, cut - from));
    from = cut;
  }
  stream.Write(std::string_view(text).substr(from));
  stream.Finish();
  return out;
}

// Every place a text can be cut in two, and in one-byte pieces: the stream must give what the
// whole text gives.
void ExpectStreamAgrees(const std::string& text, const std::string& want) {
  for (std::size_t cut = 0; cut <= text.size(); ++cut) ASSERT_EQ(Streamed(text, {cut}), want) << "cut at " << cut;
  std::vector<std::size_t> bytes;
  for (std::size_t k = 1; k < text.size(); ++k) bytes.push_back(k);
  ASSERT_EQ(Streamed(text, bytes), want) << "one byte a piece";
}

TEST(SecretMaskTest, EveryEncodedFormOfEverySecretIsMasked) {
  // A blank, reserved bytes, a slash, a quote and a non-ASCII letter.
  const std::string ticket = "Tk9 a+b/c=secret";
  const std::string login = "LoginT\"kt\xC3\xA9-77";
  KorTraceAddSecret(ticket);
  KorTraceAddSecret(login);
  struct Case {
    const char* form;
    std::string text;
  } const cases[] = {
      {"raw", ticket},
      {"percent, upper-case hex", "Tk9%20a%2Bb%2Fc%3Dsecret"},
      {"percent, lower-case hex", "Tk9%20a%2bb%2fc%3dsecret"},
      {"percent, hex cases mixed in one escape", "Tk9%20a%2bb%2Fc%3dsecret"},
      {"every byte percent-encoded", "%54%6b%39%20%61%2B%62%2F%63%3D%73%65%63%72%65%74"},
      {"unreserved bytes encoded too", "%54k9 a+b/c=secret"},
      {"plus for the blank", "Tk9+a%2Bb%2Fc%3Dsecret"},
      {"JSON, slash escaped", "Tk9 a+b\\/c=secret"},
      {"JSON, every byte as \\u", "\\u0054\\u006B\\u0039\\u0020a+b\\u002fc=secret"},
      {"JSON and percent in one run", "Tk9 a%2Bb\\/c=secret"},
      {"second secret raw", login},
      {"second secret JSON-escaped", "LoginT\\\"kt\xC3\xA9-77"},
      {"second secret with \\u for the letter", "LoginT\\\"kt\\u00e9-77"},
      {"second secret percent-encoded per UTF-8 byte", "LoginT%22kt%C3%A9-77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    for (const auto& [before, after] : {std::pair<std::string, std::string>{"", ""},
                                        {"x=", "&y=1"},
                                        {"{\"echo\":\"", "\"}"},
                                        {"seen ", " and again " + c.text + "."}}) {
      const std::string text = before + c.text + after;
      std::string want = before + kMask + after;
      if (const std::size_t again = want.find(c.text); again != std::string::npos)
        want.replace(again, c.text.size(), kMask);
      EXPECT_EQ(KorSecretMaskText(text), want) << text;
      ExpectStreamAgrees(text, want);
    }
  }
}

TEST(SecretMaskTest, TextsThatDoNotDecodeToASecretAreKept) {
  KorTraceAddSecret("Kept-secret-1");
  const char* const texts[] = {
      "Kept-secret-",             // a prefix
      "Kept-secret-2",            // one byte off
      "Kept%2Dsecret%2D2",        // one byte off, encoded
      "Kept-secret%2",            // an escape cut short
      "Kept\\u002dsecret\\u002",  // a \u cut short
      "kept-secret-1",            // letter case is not hex case
      "100% sure \\ no / slash",  // escape bytes with nothing behind them
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(KorSecretMaskText(text), text);
    ExpectStreamAgrees(text, text);
  }
}

TEST(SecretMaskTest, OverlappingAndTouchingRunsAreOneMask) {
  KorTraceAddSecret("overlap-AAA");
  KorTraceAddSecret("AAA-tail-zz");
  const std::string text = "<overlap-AAA-tail-zz|overlap-AAAoverlap-AAA%20>";
  const std::string want = "<********|********%20>";
  EXPECT_EQ(KorSecretMaskText(text), want);
  ExpectStreamAgrees(text, want);
}

TEST(SecretMaskTest, UrlUserinfoIsMaskedByItsPlaceWhateverItsLength) {
  struct Case {
    const char* what;
    std::string text, want;
  } const cases[] = {
      {"user and password", "GET http://alice:pw@plm.example/quenda", "GET http://********@plm.example/quenda"},
      {"a user alone, one byte", "https://a@h:8443/x", "https://********@h:8443/x"},
      {"in a JSON answer", "{\"url\":\"http://bob:s3@h\"}", "{\"url\":\"http://********@h\"}"},
      {"percent-encoded in a form body", "urlTavrel=http%3A%2F%2Falice%3Apw%40plm.example%2Fquenda&x=1",
       "urlTavrel=http%3A%2F%2F********%40plm.example%2Fquenda&x=1"},
      {"lower-case escapes", "u=https%3a%2f%2fu%3ap%40h", "u=https%3a%2f%2f********%40h"},
      {"two URLs", "http://a:b@h1 and ftp://c@h2/", "http://********@h1 and ftp://********@h2/"},
      {"an @ in the path is not userinfo", "http://h/p@q", "http://h/p@q"},
      {"an @ in the query is not userinfo", "http://h?mail=a@b", "http://h?mail=a@b"},
      {"no scheme, no URL", "//x@y and mail me@example.org", "//x@y and mail me@example.org"},
      {"file URLs have none", "file:///tmp/a@b", "file:///tmp/a@b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KorSecretMaskText(c.text), c.want);
    ExpectStreamAgrees(c.text, c.want);
  }
  // Longer than a stream holds back for secrets: the piece boundary falls inside it.
  const std::string longUser(3000, 'u');
  const std::string text = "x http://" + longUser + ":pw@h/ y";
  EXPECT_EQ(Streamed(text, {20, 1500, 3005}), "x http://********@h/ y");
}

TEST(SecretMaskTest, AUrlPasswordOfTheSessionIsASecretEverywhere) {
  KorSecretAddUrlPassword("http://carol:Pa%24%24word-9@plm.example/quenda");
  // Raw and decoded forms of the password are both known, outside any URL.
  EXPECT_EQ(KorSecretMaskText("said Pa$$word-9 and Pa%24%24word-9"), "said ******** and ********");
  KorSecretAddUrlPassword("http://nopass@plm.example/quenda");  // a user alone is no password
  EXPECT_EQ(KorSecretMaskText("nopass"), "nopass");
}

TEST(SecretMaskTest, StrippingUserinfoKeepsTheRestOfTheUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://alice:secret@plm.example/quenda", "http://plm.example/quenda"},
      {"https://u@h:8443", "https://h:8443"},
      {"https://h/p@q", "https://h/p@q"},
      {"plm.example:8443/quenda", "plm.example:8443/quenda"},
      {"http://a@b@h/x", "http://h/x"},
  };
  for (const auto& [url, want] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(KorSecretStripUserinfo(url), want);
  }
}

// Ticket fields are masked by name whatever their length; free text keeps short values.
TEST(SecretMaskTest, CredentialFieldsAreMaskedByNameWhateverTheirLength) {
  KorTraceAddSecret("k/+=q");  // under the registry's minimum: not matched in free text
  EXPECT_EQ(KorSecretMaskText("k/+=q"), "k/+=q");
  struct Case {
    const char* what;
    std::string text, want;
  } const cases[] = {
      {"form body", "userID=u&ticketTavrel=k%2F%2B%3Dq&x=1", "userID=u&ticketTavrel=********&x=1"},
      {"query", "https://h/p?lt=ab&Tk=c", "https://h/p?lt=********&Tk=********"},
      {"session JSON", "{\"args\":{\"Tk\":\"k/+=q\",\"User\":\"u\"},\"loginTicketAuth\":{\"ticket\":\"x1\"}}",
       "{\"args\":{\"Tk\":\"********\",\"User\":\"u\"},\"loginTicketAuth\":{\"ticket\":\"********\"}}"},
      {"JSON with blanks and an escaped quote", "{ \"Password\" : \"a\\\"b\" , \"n\": \"lt=1\"}",
       "{ \"Password\" : \"********\" , \"n\": \"lt=********\"}"},
      {"a name that only ends like one", "salt=1&altTk=2", "salt=1&altTk=2"},
      {"empty values stay empty", "{\"Tk\":\"\"}&lt=", "{\"Tk\":\"\"}&lt="},
      {"a raw secret across a field's end", "ticketTavrel=Tk9 a+b/c=secret&x=1", "ticketTavrel=********&x=1"},
  };
  KorTraceAddSecret("Tk9 a+b/c=secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KorSecretMaskFields(c.text), c.want);
  }
  // The formatter's name rule is the service's.
  for (const char* name : {"lt", "TK", "myTicket", "db_password", "ticketTavrel"}) {
    EXPECT_TRUE(KorSecretIsFieldName(name)) << name;
    EXPECT_TRUE(KorOmxJsonIsCredentialName(KorUnicodeString(name))) << name;
  }
  for (const char* name : {"l", "tkx", "user", "second"}) EXPECT_FALSE(KorSecretIsFieldName(name)) << name;
  // Header lines whose value is a credential, whatever the session knows.
  for (const char* name : {"Authorization", "proxy-authorization", "COOKIE", "Set-Cookie", "X-Ticket"})
    EXPECT_TRUE(KorSecretIsHeaderName(name)) << name;
  for (const char* name : {"Content-Type", "SecurityContext", "Cookies-Policy", "Location"})
    EXPECT_FALSE(KorSecretIsHeaderName(name)) << name;
}

// A stream made before a secret is known masks with the secrets of its start; one made after
// masks the new one too.
TEST(SecretMaskTest, AStreamMasksTheSecretsKnownWhenItStarts) {
  std::string out;
  KorSecretMaskStream before([&out](std::string_view piece) { out.append(piece); });
  KorTraceAddSecret("later-secret-5");
  before.Write("a later-secret-5 b");
  before.Finish();
  EXPECT_EQ(out, "a later-secret-5 b");
  EXPECT_EQ(Streamed("a later-secret-5 b", {3}), "a ******** b");
}

}  // namespace
