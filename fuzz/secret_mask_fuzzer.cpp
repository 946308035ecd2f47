// The masking service against a decoder of its own: a text that holds a known secret in any
// encoded form comes out holding no run that decodes to it, whole or through the stream cut
// anywhere; a text that holds no secret (and no "@", the end of a URL's userinfo) comes out
// unchanged.
//
// Input: parts separated by 0x1E: a text before, the choices of form for each byte of the
// secret, a text after, the places where the stream is cut. The first byte picks the secret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "KorSecretMask.h"
#include "KorTrace.h"

namespace {

// Reserved bytes, a blank, "%", "\", a quote, a 2-byte and a 4-byte (surrogate pair) character.
const std::string kSecrets[] = {
    "Tk9 a+b/c=secret",
    "p%25\\x\"y+z-q",
    "\xC3\xA9t\xC3\xA9-\xF0\x9F\x94\x91key",
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Token {
  std::size_t length;
  std::string bytes;  // what it decodes to
};

// Every way the text can be read at `q`: the byte itself, "%XX", "+" as a blank, a JSON escape.
std::vector<Token> TokensAt(std::string_view t, std::size_t q) {
  std::vector<Token> tokens{{1, std::string(1, t[q])}};
  if (t[q] == '+') tokens.push_back({1, " "});
  if (t[q] == '%' && q + 2 < t.size()) {
    const int h = HexValue(t[q + 1]), l = HexValue(t[q + 2]);
    if (h >= 0 && l >= 0) tokens.push_back({3, std::string(1, static_cast<char>(h * 16 + l))});
  }
  if (t[q] == '\\' && q + 1 < t.size()) {
    const std::string_view simple = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (std::size_t k = 0; k < simple.size(); k += 2)
      if (t[q + 1] == simple[k]) tokens.push_back({2, std::string(1, simple[k + 1])});
    const auto hex4 = [&](std::size_t at, unsigned long& v) {
      if (at + 4 > t.size()) return false;
      v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const int d = HexValue(t[at + k]);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned long>(d);
      }
      return true;
    };
    unsigned long cp = 0, low = 0;
    if (t[q + 1] == 'u' && hex4(q + 2, cp)) {
      std::string bytes;
      if (cp >= 0xD800 && cp < 0xDC00) {
        if (q + 12 <= t.size() && t[q + 6] == '\\' && t[q + 7] == 'u' && hex4(q + 8, low) && low >= 0xDC00 &&
            low < 0xE000) {
          AppendUtf8(bytes, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
          tokens.push_back({12, bytes});
        }
      } else if (cp < 0xDC00 || cp >= 0xE000) {
        AppendUtf8(bytes, cp);
        tokens.push_back({6, bytes});
      }
    }
  }
  return tokens;
}

// Whether some run of `t` decodes to `secret`.
bool HoldsRun(std::string_view t, const std::string& secret) {
  for (std::size_t p = 0; p < t.size(); ++p) {
    // The places in the text reached after decoding each prefix of the secret.
    std::vector<std::vector<std::size_t>> reached(secret.size() + 1);
    reached[0].push_back(p);
    for (std::size_t i = 0; i < secret.size(); ++i) {
      for (const std::size_t q : reached[i]) {
        if (q >= t.size()) continue;
        for (const Token& token : TokensAt(t, q)) {
          if (secret.compare(i, token.bytes.size(), token.bytes) != 0) continue;
          auto& next = reached[i + token.bytes.size()];
          bool seen = false;
          for (const std::size_t r : next) seen = seen || r == q + token.length;
          if (!seen) next.push_back(q + token.length);
        }
      }
    }
    if (!reached[secret.size()].empty()) return true;
  }
  return false;
}

bool HoldsAnySecret(std::string_view t) {
  for (const std::string& s : kSecrets)
    if (HoldsRun(t, s)) return true;
  return false;
}

// `secret` with each byte (each character, for the \u forms) in the form the choices say.
std::string Encoded(const std::string& secret, std::string_view choices) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out;
  for (std::size_t k = 0; k < secret.size(); ++k) {
    const auto b = static_cast<unsigned char>(secret[k]);
    const int choice = choices.empty() ? 0 : static_cast<unsigned char>(choices[k % choices.size()]) % 8;
    switch (choice) {
      case 1:
        out += {'%', kUpper[b >> 4], kUpper[b & 15]};
        break;
      case 2:
        out += {'%', kLower[b >> 4], kLower[b & 15]};
        break;
      case 3:
        out += {'%', kLower[b >> 4], kUpper[b & 15]};
        break;
      case 4:
        out += b == ' ' ? '+' : static_cast<char>(b);
        break;
      case 5:
        if (b == '"' || b == '\\' || b == '/') {
          out += {'\\', static_cast<char>(b)};
        } else {
          out += static_cast<char>(b);
        }
        break;
      case 6: {
        // The whole character as \u, a surrogate pair beyond the first plane.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if ((b & 0xC0) == 0x80 || k + n > secret.size()) {  // inside a character: "%XX" for the byte
          out += {'%', kUpper[b >> 4], kUpper[b & 15]};
          break;
        }
        unsigned long cp = n == 1 ? b : b & (0xFFUL >> (n + 1));
        for (std::size_t m = 1; m < n; ++m) cp = (cp << 6) | (static_cast<unsigned char>(secret[k + m]) & 0x3F);
        const auto unit = [&out](unsigned long u) {
          out += {'\\', 'u', kLower[(u >> 12) & 15], kUpper[(u >> 8) & 15], kLower[(u >> 4) & 15], kUpper[u & 15]};
        };
        if (cp >= 0x10000) {
          unit(0xD800 + ((cp - 0x10000) >> 10));
          unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          unit(cp);
        }
        k += n - 1;
        break;
      }
      default:
        out += static_cast<char>(b);
    }
  }
  return out;
}

std::string Streamed(std::string_view text, std::string_view cuts) {
  std::string out;
  KorSecretMaskStream stream([&out](std::string_view piece) { out.append(piece); });
  std::size_t from = 0;
  for (const char c : cuts) {
    const std::size_t to = std::min(text.size(), from + static_cast<unsigned char>(c));
    stream.Write(text.substr(from, to - from));
    from = to;
  }
  stream.Write(text.substr(from));
  stream.Finish();
  return out;
}

bool MayHoldUserinfo(std::string_view t) {
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] == '@') return true;
    if (t[k] == '%' && k + 2 < t.size() && t[k + 1] == '4' && t[k + 2] == '0') return true;
  }
  return false;
}

void Check(std::string_view text, std::string_view cuts) {
  const std::string whole = KorSecretMaskText(text);
  KORDQ_FUZZ_CHECK(!HoldsAnySecret(whole));
  KORDQ_FUZZ_CHECK(Streamed(text, cuts) == whole);
  if (!MayHoldUserinfo(text) && !HoldsAnySecret(text)) KORDQ_FUZZ_CHECK(whole == text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kordqfuzz::SetUpPlatform();
  for (const std::string& s : kSecrets) KorTraceAddSecret(s);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string& secret = kSecrets[data[0] % std::size(kSecrets)];
  const std::vector<std::string> parts = kordqfuzz::SplitParts(kordqfuzz::Bytes(data + 1, size - 1), 4);
  const auto part = [&parts](std::size_t k) {
    return k < parts.size() ? std::string_view(parts[k]) : std::string_view();
  };
  // The input as it is, and with the secret written into it.
  Check(kordqfuzz::Bytes(data + 1, size - 1), part(3));
  const std::string text = std::string(part(0)) + Encoded(secret, part(1)) + std::string(part(2));
  KORDQ_FUZZ_CHECK(HoldsRun(text, secret));  // the decoder reads what the encoder wrote
  Check(text, part(3));
  kordqfuzz::EndOfInput();
  return 0;
}
