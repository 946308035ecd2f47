// KorQuilEvent: a knowledge-engine event about a source component.
#ifndef KorQuilEvent_h
#define KorQuilEvent_h

#include "KorBaseUnknown.h"

class KOR_PLATFORM_API KorQuilEvent : public KorBaseUnknown {
 public:
  explicit KorQuilEvent(const KorBaseUnknown_var& source = KorBaseUnknown_var());
  KorQuilEvent(const KorQuilEvent&);
  ~KorQuilEvent() override;

  KOR_CORE_DECLARE_CLASS()

  // Slots after those of KorBaseUnknown, in this order.
  virtual KorQuilEvent& operator=(const KorQuilEvent& other);
  virtual KorBaseUnknown_var GetSource() const;
  virtual int IsEqual(const KorQuilEvent& other) const;
  virtual int operator==(const KorQuilEvent& other) const;
  virtual KorHRESULT SendEvent();

  using KorBaseUnknown::IsEqual;

 private:
  KorBaseUnknown_var source_;
};

#endif
