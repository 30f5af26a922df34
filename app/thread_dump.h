// Readable stacks of the threads of this process, for the error log: the UI watchdog writes the
// stacks of all threads when the UI thread hangs, the last-chance handler writes the stack of the
// thread that failed.
//
// Form: for each thread a header line "thread <tid> (<name>)", with " [calling thread]" added for
// the thread that asked, then one line per frame, "  #<n> <function>+0x<offset> (<file>)", or
// "  #<n> <file>+0x<offset>" when no name is known, or "  #<n> 0x<address>". Names come from the
// dynamic symbol table, so the program exports its symbols. A thread that does not answer in time
// (it blocks the dump signal, or is stuck in the kernel) shows "(no answer)" under its header.
// Threads are separated by a blank line. The text is cut at `maxBytes`, at the end of a line when
// one fits.
//
// How: every other thread is sent a real-time signal whose handler records the thread's return
// addresses into a preallocated slot (async-signal-safe work only); the asking thread waits a short
// time for the answers and turns the addresses into names afterwards, outside any handler. A late
// answer for a slot that has been given up is recognised and dropped.
//
// Threads: all three functions may be called from any thread, also at the same time; whole-process
// dumps run one at a time under a lock of their own (taken by nothing else). Threads interrupted in
// a system call that does not restart see EINTR, as with any signal.
#pragma once

#include <cstddef>
#include <string>

namespace app {

// Installs the signal handler the dump needs and loads the unwinder once beforehand, so the handler
// never loads a library. Safe to call more than once; called early at start-up.
void InstallThreadDump();

// The stacks of every thread of this process, at most `maxBytes` long.
std::string DumpAllThreads(size_t maxBytes = 1 << 20);

// The calling thread's stack in the same form, starting at the caller; sends no signal.
std::string CurrentStack(size_t maxBytes = 1 << 20);

}  // namespace app
