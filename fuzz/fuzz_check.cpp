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

void setFailHook(FailHook hook) { failHook = hook ? hook : abortOnFailure; }
void fail(const char *what, const char *file, int line) { failHook(what, file, line); }

}  // namespace xbmfuzz
