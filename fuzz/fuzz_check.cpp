/*
 * Sends failed checks through one replaceable hook, which aborts by default, and makes the
 * module's context through an fltInfo call on handle -1.
 */
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace xbmfuzz {

namespace {

void abortOnFailure(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

FailHook failHook = abortOnFailure;

}  // namespace

void makeContext(HostSettings *settings) {
  // Shared by all callers: only the first call's settings are used.
  static bool made = false;
  if (made) return;
  made = true;
  FileInfo info{};
  InfoRequest request{};
  request.handle = -1;  // fails at once, after the settings have made the context
  request.info = &info;
  request.settings = settings;
  fltInfo(&request);
}

// Null restores the aborting default, so fail can call the hook without testing it.
void setFailHook(FailHook hook) { failHook = hook ? hook : abortOnFailure; }
void fail(const char *what, const char *file, int line) { failHook(what, file, line); }

}  // namespace xbmfuzz
