// The handler map: the table from a page channel ("dl:pause") to the native function that answers
// it. A handler gets the page that asked (`Caller`: empty when a test or the debug server calls it
// without one) and the request's arguments, and returns a value or an error; the bridge turns
// that into the reply. Expected failures travel inside the value ({"error": "missing"}, false,
// null); an `Error` is a failure of the request itself, and an exception is answered with
// "internal error".
//
// The map is filled once before the first window opens and only read afterwards, so it needs no
// lock. Each handler runs on a task of its own, in parallel with the UI thread and other handlers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/error.h"

namespace win {
class Window;
}

namespace app {

namespace rpc {
class WebPage;
}

// The page a request came from: a page in one of the desktop program's windows, or a page in a
// browser tab that reached the program over the web interface (app/rpc/web_pages.h). Handlers do
// not look inside; they hand it back to the page host that carries the page, which knows its own
// kind (to own a folder picker, to answer that one tab).
struct Caller {
  std::shared_ptr<win::Window> Window;
  std::shared_ptr<rpc::WebPage> Page;
};

// The arguments of a request, read leniently: a missing or mistyped argument reads as empty, 0
// or false.
class Args {
 public:
  Args() = default;
  explicit Args(nlohmann::ordered_json list) : list_(list.is_array() ? std::move(list) : nlohmann::ordered_json::array()) {}

  size_t size() const { return list_.size(); }
  // The raw value, null when missing.
  const nlohmann::ordered_json& at(size_t i) const;

  // A string; "" when missing or not a string.
  std::string str(size_t i) const;
  // A number; for a string, the number written at its start (leading spaces allowed); 0 when
  // missing or unreadable.
  double num(size_t i) const;
  // A bool; false when missing or not a bool.
  bool boolean(size_t i) const;
  // A list of strings; empty when missing or not such a list.
  std::vector<std::string> strs(size_t i) const;
  // Reads the argument into a record with nlohmann's from_json; true when it was present and read
  // without error (the record may be partly filled otherwise).
  template <class T>
  bool into(size_t i, T& record) const {
    const nlohmann::ordered_json& v = at(i);
    if (v.is_null()) return false;
    try {
      v.get_to(record);
      return true;
    } catch (const nlohmann::ordered_json::exception&) {
      return false;
    }
  }

 private:
  nlohmann::ordered_json list_ = nlohmann::ordered_json::array();
};

// A handler's answer: a value or an error, as any `Result`. A large value can come already written
// as JSON text (`Written`), which the bridge sends as it is instead of writing a document.
struct Reply : engine::Result<nlohmann::ordered_json> {
  using engine::Result<nlohmann::ordered_json>::Result;
  std::string Text;  // the value as JSON text when not empty; `Value` is unused then

  static Reply Written(std::string text) {
    Reply r;
    r.Text = std::move(text);
    return r;
  }
};
using Handler = std::function<Reply(const Caller& from, const Args& args)>;
using HandlerMap = std::map<std::string, Handler>;

}  // namespace app
