/*
 * Replaces the terminate handler with one that names the exception in flight, logs it with the
 * current stack, repeats it on standard error and exits.
 */
#include "app/last_chance.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "app/json_file.h"
#include "app/thread_dump.h"
#include "base/log.h"

namespace app {

namespace {

[[noreturn]] void lastChance() {
  std::string what = "terminate called without an exception";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      // Rethrowing gives access to the exception's type; both handlers sit here, so nothing
      // escapes.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  base::logf("fatal: %s\n%s", what.c_str(), CurrentStack().c_str());
  std::fprintf(stderr, "fenwix: fatal: %s\n", what.c_str());
  // Skips destructors and exit handlers, which could touch state that other threads still use.
  _exit(1);
}

}  // namespace

void InstallLastChance() { std::set_terminate(lastChance); }

}  // namespace app
