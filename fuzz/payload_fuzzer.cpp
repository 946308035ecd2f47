// The request payload on any bytes: the input is a list of name/value pairs (texts separated
// by 0x1E). Each value set reads back as set, and the body holds each field as "name=value"
// when neither part carries a separator of its own.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KorDQSustainabilityRequestPayload.h"

namespace {
std::set<std::string> Pieces(const std::string& body) {
  std::set<std::string> pieces;
  if (body.empty()) return pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = body.find('&', from);
    pieces.insert(body.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return pieces;
}
bool Plain(const std::string& s) {
  return s.find('\0') == std::string::npos && s.find('&') == std::string::npos && kordqfuzz::IsValidUtf8(s);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  kordqfuzz::UseCloudSession(kordqfuzz::kBase);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = kordqfuzz::SplitParts(kordqfuzz::Bytes(data, size), 64);
  auto* payload = new KorDQSustainabilityRequestPayload();
  const std::size_t defaults = Pieces(payload->toString().Utf8()).size();
  KORDQ_FUZZ_CHECK(defaults > 0);  // the session gives the user and the PLM server

  std::map<std::string, std::string> set;
  bool plain = true;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    KORDQ_FUZZ_CHECK(payload->SetElement(parts[i], parts[i + 1]) == KOR_S_OK);
    set[parts[i]] = parts[i + 1];
    plain = plain && Plain(parts[i]) && Plain(parts[i + 1]);
  }
  for (const auto& [name, value] : set) {
    std::string read;
    KORDQ_FUZZ_CHECK(payload->GetElement(name, read) == KOR_S_OK && read == value);
  }
  std::string absent;
  payload->GetElement("\x1e-absent", absent);  // an absent name is added empty
  KORDQ_FUZZ_CHECK(absent.empty());

  const std::string body = payload->toString().Utf8();
  KORDQ_FUZZ_CHECK(kordqfuzz::IsValidUtf8(body) && body.find('\0') == std::string::npos);
  if (plain) {
    const std::set<std::string> pieces = Pieces(body);
    for (const auto& [name, value] : set) KORDQ_FUZZ_CHECK(pieces.count(name + "=" + value) == 1);
    KORDQ_FUZZ_CHECK(pieces.size() <= defaults + set.size() + 1);
  }

  // Copies carry every field (the order of the fields is the hash map's, in each).
  auto* copy = new KorDQSustainabilityRequestPayload(*payload);
  if (plain) KORDQ_FUZZ_CHECK(Pieces(copy->toString().Utf8()) == Pieces(body));
  copy->Release();
  payload->Release();
  kordqfuzz::EndOfInput();
  return 0;
}
