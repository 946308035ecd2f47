#ifndef KorPlatformExport_h
#define KorPlatformExport_h
#define KOR_PLATFORM_API __attribute__((visibility("default")))
// For what the platform's sources share among themselves (and with the seams of its testing
// build): never exported, whichever way the library is built.
#define KOR_PLATFORM_INTERNAL __attribute__((visibility("hidden")))
#endif
