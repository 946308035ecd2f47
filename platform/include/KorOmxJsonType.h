#ifndef KorOmxJsonType_h
#define KorOmxJsonType_h
// Type of a JSON member. KorOmxJsonType_Missing when there is no such member.
enum KorOmxJsonType : int {
  KorOmxJsonType_Missing = 0,
  KorOmxJsonType_Null = 1,
  KorOmxJsonType_Boolean = 2,
  KorOmxJsonType_Number = 3,
  KorOmxJsonType_Object = 4,
  KorOmxJsonType_String = 5,
  KorOmxJsonType_Array = 6,
};
#endif
