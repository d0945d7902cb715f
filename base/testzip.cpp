#include "base/testzip.h"

#include <minizip/unzip.h>

std::string ZipMember(const std::string& zip, const std::string& name) {
  unzFile z = unzOpen(zip.c_str());
  if (!z) return {};
  std::string out;
  if (unzLocateFile(z, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
    char buf[4096];
    int n;
    while ((n = unzReadCurrentFile(z, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    // Read to its end, the member's checksum is compared on closing.
    if (unzCloseCurrentFile(z) != UNZ_OK || n < 0) out.clear();
  }
  unzClose(z);
  return out;
}
