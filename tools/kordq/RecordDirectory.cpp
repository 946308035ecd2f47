/*
 * Makes or opens a directory and hands back its descriptor only after checking owner, mode and
 * emptiness. The checks run on the open descriptor, not on the path, so they describe the same
 * directory the caller will use. A refusal closes the descriptor and leaves one line in the error
 * string.
 */
#include "RecordDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TerminalText.h"

namespace kordq_cli {
namespace {

constexpr const char* kWhatToDo = ": pass a new directory, or an empty one only you can write";

// The first entry of the directory open as `fd` other than . and .., "" when there is none.
bool FirstEntry(int fd, std::string& name) {
  name.clear();
  // closedir also closes the descriptor it was given, so the listing gets a duplicate and the
  // caller's stays open.
  const int listFd = ::dup(fd);
  DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!listing) {
    if (listFd >= 0) ::close(listFd);
    return false;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      name = entry->d_name;
      break;
    }
  }
  ::closedir(listing);
  return true;
}

}  // namespace

int OpenRecordDirectory(const std::string& dir, std::string& error) {
  const std::string shown = EscapeControls(dir);
  // An existing name is no failure here; the checks below decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make the record directory " + shown + ": " + std::strerror(errno);
    return -1;
  }
  // Whether just made or already there: the one at that name now is the one checked and used.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP || errno == ENOTDIR
                ? "the record directory " + shown + " is not a directory (or is a symbolic link)" + kWhatToDo
                : "cannot open the record directory " + shown + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  std::string entry;
  if (::fstat(fd, &st) != 0 || !FirstEntry(fd, entry)) {
    error = "cannot read the record directory " + shown + ": " + std::strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    error = "the record directory " + shown + " belongs to another user (uid " + std::to_string(st.st_uid) + ")" +
            kWhatToDo;
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    // The mask drops the file type bits, leaving at most four octal digits for the message.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = "the record directory " + shown + " can be written by group or others (mode " + mode + ")" + kWhatToDo;
  } else if (!entry.empty()) {
    error = "the record directory " + shown + " is not empty (it holds " + EscapeControls(entry) +
            "): pass a new directory or an empty one, one for each recorded command";
  } else {
    // The caller now owns the descriptor and must close it; the refusals above fall through to the
    // close below.
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace kordq_cli
