// KorOmxJsonObjectBuilder: makes a large KorOmxJsonObject of text and text-array members in
// one go.
//
// A Put per member looks the name up, may regrow the table and goes through a KorUnicodeString
// per text; the builder keeps the members as they come and makes the object at the end, its
// table sized and filled once with each name hashed once. Names and texts are taken as a
// KorUnicodeString made from them would hold them, unless the caller vouches for them (Texts).
// Not safe for concurrent use.
//
//   KorOmxJsonObjectBuilder b(2 * n);
//   b.AddString("co2", "Carbon");
//   b.BeginArray("Water"); b.AddText("h2o"); b.AddText("w"); b.EndArray();
//   KorOmxJsonObject o;
//   if (b.Finish(o) >= 0) ...  // {"co2":"Carbon","Water":["h2o","w"]}
#ifndef KorOmxJsonObjectBuilder_h
#define KorOmxJsonObjectBuilder_h

#include <cstddef>
#include <memory>
#include <string_view>

#include "KorOmxJsonObject.h"
#include "KorPlatformExport.h"
#include "KorResultCodes.h"

class KOR_PLATFORM_API KorOmxJsonObjectBuilder {
 public:
  // How the names and texts handed over are taken.
  enum class Texts {
    Repair,  // as a KorUnicodeString made from them would hold them (each one is checked)
    Clean,   // as they are: the caller vouches that each is well-formed UTF-8 without a zero
             // byte, as the views of a KorOmxJsonMembers that HoldsZeroByte() denies are (their
             // text was checked once, whole); other bytes would then break the object
  };
  // `values`: about how many names and texts will be added; room for them is made at once.
  explicit KorOmxJsonObjectBuilder(std::size_t values = 0, Texts texts = Texts::Repair);
  KorOmxJsonObjectBuilder(const KorOmxJsonObjectBuilder&) = delete;
  KorOmxJsonObjectBuilder& operator=(const KorOmxJsonObjectBuilder&) = delete;
  ~KorOmxJsonObjectBuilder();

  // The member name = text.
  void AddString(std::string_view name, std::string_view text);
  // The member name = an array of the texts added until EndArray.
  void BeginArray(std::string_view name);
  void AddText(std::string_view text);
  void EndArray();

  // Replaces the content of `object` with the members added, in their order (a repeated name
  // keeps its first place and takes the last value), and starts the builder afresh. A negative
  // code leaves `object` as it was: KOR_E_OUTOFMEMORY, or KOR_E_UNEXPECTED after a call out of
  // turn (AddText outside an array, a member inside one, an array left open).
  KorHRESULT Finish(KorOmxJsonObject& object);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif
