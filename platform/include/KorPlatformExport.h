#ifndef KorPlatformExport_h
#define KorPlatformExport_h
#define KOR_PLATFORM_API __attribute__((visibility("default")))
#endif
