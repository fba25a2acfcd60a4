#include "tempnames.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace xbmtool {

namespace {

// One slot per output, since a batch writes on several threads. A slot
// points at the name its output keeps.
const int kPendingSlots = 1024;  // at least one per thread a batch may run
std::atomic<const char *> pending[kPendingSlots];
static_assert(std::atomic<const char *>::is_always_lock_free, "the signal handler reads the slots");

// See NamingWindow.
std::atomic<int> openWindows{0};
std::atomic<bool> ending{false};

// What each signal did before the tool's handler came in front of it.
struct sigaction previous[_NSIG];

extern "C" void removePendingAndDie(int signo) {
  ending.store(true);
  // A window is a few system calls long and holds no lock.
  while (openWindows.load() != 0) sched_yield();
  for (std::atomic<const char *> &slot : pending)
    if (const char *path = slot.load()) unlink(path);
  // The signal then takes its former course: the default action, or a
  // sanitizer's report. One raised by a fault comes back once this returns.
  sigaction(signo, &previous[signo], nullptr);
  raise(signo);
}

}  // namespace

NamingWindow::NamingWindow() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before_);
  openWindows.fetch_add(1);
  if (ending.load()) {
    // The process is being ended by a signal on another thread; this
    // thread makes no more names and waits for the end.
    openWindows.fetch_sub(1);
    for (;;) pause();
  }
}

NamingWindow::~NamingWindow() {
  openWindows.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

int armPending(const std::string &path) {
  for (int i = 0; i < kPendingSlots; i++) {
    const char *expected = nullptr;
    if (pending[i].compare_exchange_strong(expected, path.c_str())) return i;
  }
  return -1;
}

void disarmPending(int &slot) {
  if (slot >= 0) pending[slot].store(nullptr);
  slot = -1;
}

void watchFatalSignals() {
  // Once, whichever thread of a batch comes first.
  static std::once_flag installed;
  std::call_once(installed, [] {
    // Every signal whose default action ends the process. A signal the tool
    // was started with ignored stays ignored.
    std::vector<int> fatal = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT};
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; signo++) fatal.push_back(signo);
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigfillset(&action.sa_mask);
    // One call per signal answers the former action too; one found ignored
    // gets it back. Signals are held meanwhile: one that is ignored and
    // arrives in between stays pending, and putting SIG_IGN back discards it.
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &action.sa_mask, &before);
    for (int signo : fatal) {
      struct sigaction &old = previous[signo];
      if (sigaction(signo, &action, &old) != 0) continue;
      if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
        sigaction(signo, &old, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  });
}

}  // namespace xbmtool
