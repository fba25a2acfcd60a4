// The named temporary files of the outputs in progress, kept where a signal
// handler finds them: every signal that ends the process by default first
// removes them. An unnamed temporary file needs none of this, as it
// vanishes with the process.
#ifndef XBMTOOL_TEMPNAMES_H
#define XBMTOOL_TEMPNAMES_H

#include <signal.h>

#include <string>

namespace xbmtool {

// Installs the handler, once. Called before a named file is about to be
// made, outside a window, and in a batch before its threads start, so that
// no thread takes a signal unwatched.
void watchFatalSignals();

// A name comes into being and its slot is armed, or a slot is disarmed,
// only inside a window: signals are held on the thread that opens it, and a
// signal handled on any other thread waits until every open window has
// closed, then keeps new ones from opening. So the handler sees every named
// file, and no slot changes under it.
class NamingWindow {
 public:
  NamingWindow();
  ~NamingWindow();
  NamingWindow(const NamingWindow &) = delete;
  NamingWindow &operator=(const NamingWindow &) = delete;

 private:
  sigset_t before_;
};

// Arms a slot for the name kept in `path`, which must stay in place until
// the slot is disarmed; inside a window. -1 when every slot is taken, and
// the file then goes unwatched.
int armPending(const std::string &path);

// Disarms the slot (nothing for -1) and sets it to -1; inside a window.
void disarmPending(int &slot);

}  // namespace xbmtool

#endif
