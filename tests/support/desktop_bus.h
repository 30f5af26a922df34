// Stand-ins for desktop services in tests: private message buses and python3-dbusmock services on
// them. Every process is started by the test and ended by its pid; nothing here talks to the
// machine's own system bus.
//
// `PrivateBus` runs a dbus-daemon of its own. `Mock` runs `/usr/bin/python3 -m dbusmock` with a
// template (a dbusmock template name or a file under tests/support/dbus/) on a given bus and
// waits until its name is owned; method calls it receives are logged to a file that `Calls`
// reads. `busCall` and `busWait` run `gdbus` against an address.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsrv {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

class Mock {
 public:
  // `templ`: a dbusmock template name ("logind", "notification_daemon") or a path to a template
  // file; `name`: the bus name to wait for; `parameters`: JSON text or "".
  Mock(const std::string& busAddress, bool systemBus, const std::string& templ, const std::string& name,
       const std::string& parameters = "");
  ~Mock();
  Mock(const Mock&) = delete;
  Mock& operator=(const Mock&) = delete;

  bool Ready() const { return ready_; }
  // The logged method calls so far, one line each ("<time> <Method> <arguments>").
  std::vector<std::string> Calls() const;
  // Calls whose method name is `method`.
  std::vector<std::string> CallsOf(const std::string& method) const;
  // Waits until `method` was called at least `count` times; false on time-out.
  bool WaitForCall(const std::string& method, size_t count, std::chrono::milliseconds limit) const;
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string log_;
  bool ready_ = false;
};

// Runs `gdbus call` on the bus at `address`; the reply text ("" with `*ok` false on failure).
std::string busCall(const std::string& address, const std::string& dest, const std::string& path,
                    const std::string& method, const std::vector<std::string>& args, bool* ok = nullptr);
// Waits until `name` is owned on the bus at `address`.
bool busWait(const std::string& address, const std::string& name, std::chrono::seconds limit);

// Runs a command with arguments (no shell) and returns its standard output; `*status` gets the
// exit status.
std::string runCommand(const std::vector<std::string>& argv, int* status = nullptr,
                       const std::map<std::string, std::string>& env = {});

// The folder of the dbusmock templates of this repository.
std::string mockTemplateDir();

}  // namespace testsrv
