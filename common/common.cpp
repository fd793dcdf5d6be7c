/*
 * Holds BackgroundLevel, starting at 1, and copies or joins paths into fixed buffers, refusing any
 * path that would not fit with its terminating zero.
 */
#include "common/common.h"

#include <cstring>

int BackgroundLevel = 1;

bool CopyPath(PathBuffer* buffer, const char* path) {
  size_t length = std::strlen(path);
  if (length >= kMaxPath) {
    buffer->text[0] = '\0';
    return false;
  }
  std::memcpy(buffer->text, path, length + 1);
  return true;
}

bool JoinPath(PathBuffer* buffer, const char* folder, char separator, const char* name) {
  size_t folderLength = std::strlen(folder);
  size_t nameLength = std::strlen(name);
  // A folder of 200 characters and a name of 59 make 260 with the separator, which leaves no room
  // for the terminating zero, so the path is refused.
  if (folderLength + 1 + nameLength >= kMaxPath) {
    buffer->text[0] = '\0';
    return false;
  }
  std::memcpy(buffer->text, folder, folderLength);
  buffer->text[folderLength] = separator;
  std::memcpy(buffer->text + folderLength + 1, name, nameLength + 1);
  return true;
}
