// KorQuilEvent: a knowledge-engine event about a source component.
#ifndef KorQuilEvent_h
#define KorQuilEvent_h

#include "KorBaseUnknown.h"

class KOR_PLATFORM_API KorQuilEvent : public KorBaseUnknown {
 public:
  explicit KorQuilEvent(const KorBaseUnknown_var& source = KorBaseUnknown_var());
  KorQuilEvent(const KorQuilEvent&);
  ~KorQuilEvent() override;

  KorMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* name) const override;
  static const char* ClassName();
  static const KorGUID& ClassId();
  static KorMetaClass* MetaObject();
  static KorBaseUnknown* CreateItself();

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
