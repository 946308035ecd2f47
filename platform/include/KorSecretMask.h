// KorSecretMask: the one place that hides credentials in what the process prints, traces or
// records. Every text on its way out goes through it, as a whole (KorSecretMaskText) or piece by
// piece (KorSecretMaskStream).
//
// Three rules, each applied wherever it finds its pattern:
// - a known secret (KorTraceAddSecret, KorTrace.h): any run of bytes that decodes to one is
//   replaced by "********". A run may mix the forms in which a value travels: raw bytes, "%XX"
//   with hex digits of either case for any byte ("%41" for "A" too), "+" for a blank, JSON
//   escapes ("\"", "\\", "\/", "\b", "\f", "\n", "\r", "\t", "\uXXXX" with surrogate pairs);
// - the userinfo of a URL ("http://alice:secret@host", raw or percent-encoded as a form body
//   carries a URL) is masked by its position, whatever its length: "http://********@host";
// - with KorSecretMaskFields only: the value of a credential field (KorSecretIsFieldName) in a
//   form body or query ("lt=...&") or a JSON member ("Tk": "...") is masked whatever its
//   length. The registry's minimum length is for free-text matching only.
// Where two masked runs overlap or touch, one mask covers both. Text holding none of these comes
// out byte for byte. Thread-safe; the cost with no secret known and no URL in the text is a few
// memchr-like searches.
//
//   KorTraceAddSecret(ticket);
//   std::string shown = KorSecretMaskText(answer);          // a whole text
//   KorSecretMaskStream out([](std::string_view p) { write(p); });
//   out.Write(piece1); out.Write(piece2); out.Finish();    // a secret across two pieces is masked
#ifndef KorSecretMask_h
#define KorSecretMask_h

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "KorPlatformExport.h"

// What stands for a masked run: it shows neither the value nor its length.
inline constexpr std::string_view KorSecretMaskShown = "********";

// `text` with every known secret, in any of its forms, and every URL userinfo masked.
KOR_PLATFORM_API std::string KorSecretMaskText(std::string_view text);

// As KorSecretMaskText, and the values of credential fields too (form bodies, queries, JSON).
KOR_PLATFORM_API std::string KorSecretMaskFields(std::string_view text);

// True when a field or member of this name holds a credential: "lt", "tk", or any name that
// contains "ticket" or "password", in any letter case.
KOR_PLATFORM_API bool KorSecretIsFieldName(std::string_view name);

// True when a header line of this name carries a credential whatever the session knows:
// "Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie", or a credential field's name
// (KorSecretIsFieldName), in any letter case. Its value is shown masked.
KOR_PLATFORM_API bool KorSecretIsHeaderName(std::string_view name);

// Registers the password of `url`'s userinfo ("scheme://user:password@host...") as a secret, so
// that an echo of it outside any URL is masked as well. A URL without one changes nothing.
KOR_PLATFORM_API void KorSecretAddUrlPassword(std::string_view url);

// `url` without its userinfo ("http://alice:pw@host/x" gives "http://host/x"); other texts as
// they are.
KOR_PLATFORM_API std::string KorSecretStripUserinfo(std::string_view url);

// KorSecretMaskText over a text that comes in pieces: what lies between masked runs is handed to
// the sink as soon as no later piece can change it, mostly straight from the caller's piece
// without a copy; the bytes that could begin a run wait for the next piece or for Finish. The
// secrets known when the stream is made are the ones it masks. One thread at a time.
class KOR_PLATFORM_API KorSecretMaskStream {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit KorSecretMaskStream(Sink sink);
  ~KorSecretMaskStream();
  KorSecretMaskStream(const KorSecretMaskStream&) = delete;
  KorSecretMaskStream& operator=(const KorSecretMaskStream&) = delete;

  void Write(std::string_view piece);
  void Finish();  // hands over what is held back; the stream may then be written again

  struct State;

 private:
  std::unique_ptr<State> state_;
};

#endif
