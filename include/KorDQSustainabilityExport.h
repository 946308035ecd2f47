// Visibility of the library's exported names: the library is built with hidden visibility,
// so only what carries KORDQ_API leaves it.
#ifndef KorDQSustainabilityExport_h
#define KorDQSustainabilityExport_h
#define KORDQ_API __attribute__((visibility("default")))
#endif
