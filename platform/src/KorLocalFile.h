// Reading a whole local file for the platform's readers (file functions, session, message
// catalogues). Internal to KorPlatform; not installed.
//
// Only a regular file is read: a FIFO, a device, a socket or a directory is refused without
// blocking and without being read (a FIFO opened for reading would wait for a writer for
// ever; /dev/zero never ends). The size is checked against a bound before anything is read,
// and again while reading, as a file may grow in between.
#ifndef KorLocalFile_h
#define KorLocalFile_h

#include <cstddef>
#include <string>

#include "KorPlatformExport.h"
#include "KorResultCodes.h"

// The largest file KorFOpen reads: as large as any answer the HTTP transport accepts.
inline constexpr std::size_t KorLocalFileMaxBytes = std::size_t{256} << 20;

struct KorLocalFileInfo {
  unsigned mode = 0;        // permission bits of the file read
  bool notRegular = false;  // refused for not being a regular file
  std::string reason;       // why it failed, for a message
};

// KOR_E_NOTFOUND for a missing file or one that is not a regular file, KOR_E_ACCESSDENIED,
// KOR_E_INVALIDDATA for a file larger than `maxBytes`, KOR_E_OUTOFMEMORY, else KOR_E_FAIL.
KOR_PLATFORM_INTERNAL KorHRESULT KorReadLocalFile(const char* path, std::size_t maxBytes, std::string& bytes,
                                                  KorLocalFileInfo* info = nullptr);

#endif
