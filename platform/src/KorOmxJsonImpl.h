// The storage behind KorOmxJsonObject and KorOmxJsonArray: Boost.JSON containers on the
// default memory resource, so that every object and array owns its values outright and can be
// copied, moved and destroyed independently of the text it was parsed from.
//
// Internal to KorPlatform (the public headers only forward-declare these structs).
#ifndef KorOmxJsonImpl_h
#define KorOmxJsonImpl_h

#include <boost/json.hpp>

struct KorOmxJsonObjectImpl {
  boost::json::object members;
};

struct KorOmxJsonArrayImpl {
  boost::json::array elements;
};

// The parse options shared by the object model and the session reader: strict RFC 8259, UTF-8
// checked, nesting bounded like the tokenizer (QelSysJSON).
boost::json::parse_options KorOmxJsonParseOptions() noexcept;

#endif
