/*
 * Appends each logged message to a file as one stamped line; the sink opens and closes the file
 * every time, so no descriptor is held between messages.
 */
#include "app/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/json_file.h"
#include "base/log.h"

namespace app {

std::string errorLogLine(std::time_t when, const std::string& message) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string zone = "Z";
  if (long off = local.tm_gmtoff; off != 0) {
    char z[32];
    long a = off < 0 ? -off : off;
    // An offset of 12600 seconds gives "+03:30": 12600 / 3600 is 3, and the remaining 1800 / 60 is
    // 30. The sign is printed apart, so -1800 still shows as "-00:30".
    std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    zone = z;
  }
  return "[" + std::string(stamp) + zone + "] " + message + "\n";
}

void OpenErrorLog(const std::string& dataDir) {
  std::string path = dataDir + "/error.log";
  // logf holds its lock while calling the sink, so lines from different threads stay whole.
  base::SetLogSink([path](const std::string& message) {
    std::string line = errorLogLine(std::time(nullptr), message);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  });
}

}  // namespace app
