/*
 * Builds a working server in scratch folders and gives the tests clients that reach it over
 * loopback. The parts refer to one another through callbacks that look up Service's members when
 * they run, which lets them be created one after another. Engine events pass through the remote
 * control on their way to its clients, and the list writer asks the manager for its records.
 * Construction and teardown order both matter, because several callbacks use a part that is made
 * later or destroyed earlier.
 */
#include "tests/app/rpc/rpc_fixture.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/download_list.h"
#include "app/payload_probe.h"
#include "base/error.h"
#include "tests/support/download_harness.h"

namespace rpctest {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Takes the pointer by reference because the settings store is built before the control exists.
// Changes made until then, such as the constructor's own UpdateSettings, find it null and are not
// broadcast.
app::SettingsHooks pagesHear(std::unique_ptr<app::rpc::RemoteControl>& control) {
  app::SettingsHooks hooks;
  hooks.Broadcast = [&control](const std::string& event, const nlohmann::ordered_json& value) {
    if (control) control->Broadcast(event, value);
  };
  return hooks;
}

}  // namespace

// Looked up at each call, because Pages is built while Manager is still null. It must not be
// called before the Service constructor has set the manager.
engine::Manager& PagesCore::Manager() { return *s_.Manager; }

app::SettingsStore& PagesCore::Settings() { return s_.Settings; }

app::ProgramFacts PagesCore::Facts() { return app::ProgramFacts{"test", s_.DataDir, "", 0, {}}; }

engine::Result<engine::ProbeInfo> PagesCore::Probe(const app::AddPayload& payload, engine::Duration limit) {
  return app::probePayload(payload, s_.Settings.Engine(), {}, limit);
}

app::RemoteState PagesCore::Remote() {
  app::RemoteState r;
  r.Enabled = r.Fixed = true;
  r.Port = s_.Port();
  r.Token = s_.Token();
  return r;
}

Service::Service(std::function<void(app::rpc::RemoteOptions&)> tweak)
    : DataDir(testsrv::TempDir("rpc-data")),
      DownloadDir(testsrv::TempDir("rpc-downloads")),
      Settings(DataDir, pagesHear(control_), DataDir + "/secret.key") {
  Settings.UpdateSettings({{"downloadDir", DownloadDir}, {"categoryFolders", false}, {"maxConcurrent", 2}});
  app::rpc::RemoteOptions options;
  options.DataDir = DataDir;
  // Port 0 lets the system choose a free port, so test runs do not collide; Port() tells which one
  // it was.
  options.Port = 0;
  options.Pages = &Pages;
  // Runs after the defaults are set and before the control is made, so a test can override any of
  // them.
  if (tweak) tweak(options);
  app::rpc::ServiceHooks hooks;
  hooks.Shutdown = [this] { shutdownAsked_ = true; };
  hooks.SaveSession = [this] { return list_->SaveNow(); };
  control_ = std::make_unique<app::rpc::RemoteControl>(Settings, options, hooks);
  // Asks for the records at the time of writing. Before the manager exists it returns an error,
  // not an empty list that could be written as if it were real.
  list_ = std::make_unique<app::jsonFile>(DataDir + "/downloads.json", [this] {
    return Manager ? base::Result<std::string>(Manager->MarshalRecords()) : base::Result<std::string>(base::NewError("none"));
  });
  engine::Events events;
  events.SaveSoon = [this](engine::Duration d) { list_->SaveSoon(d); };
  std::string notice;
  // Observe takes the events that already hold SaveSoon and returns those the manager will use, so
  // the control has to exist before the manager does.
  Manager = engine::NewManager(app::LoadDownloadList(DataDir, &notice), [this] { return Settings.Engine(); },
                               [this] { return Settings.Schedule(); }, control_->Observe(events));
  Settings.SetManager(Manager.get());
  if (base::Error err = control_->Start(*Manager)) throw std::runtime_error(err.Text());
}

// The server stops first, so no request reaches a manager that is shutting down. Shutdown comes
// before the list writer goes, since the manager's events call it. The store lets go of the
// manager before that is destroyed, and the control goes after the manager whose events pass
// through it.
Service::~Service() {
  control_->Stop();
  Manager->Shutdown();
  Settings.SetManager(nullptr);
  list_.reset();
  Manager.reset();
  control_.reset();
  Files.Stop();
}

testhttp::HeaderList Service::HostHeader() const { return {{"Host", "127.0.0.1:" + std::to_string(Port())}}; }

testhttp::Reply Service::Post(const std::string& target, const std::string& body, testhttp::HeaderList extra) {
  testhttp::HeaderList headers = HostHeader();
  headers.insert(headers.end(), extra.begin(), extra.end());
  return testhttp::exchange(Port(), testhttp::requestText("POST", target, headers, body));
}

testhttp::Reply Service::Web(const std::string& method, const std::string& target, bool signedIn,
                             testhttp::HeaderList extra, const std::string& body) {
  testhttp::HeaderList headers = HostHeader();
  if (signedIn) headers.push_back({"Cookie", Cookie()});
  headers.insert(headers.end(), extra.begin(), extra.end());
  return testhttp::exchange(Port(), testhttp::requestText(method, target, headers, body));
}

// Signs in anew at each call and keeps what stands before the first ';', so "name=value; HttpOnly"
// becomes "name=value".
std::string Service::Cookie() {
  testhttp::HeaderList headers = HostHeader();
  headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  testhttp::Reply r = testhttp::exchange(Port(), testhttp::requestText("POST", "/login", headers, "token=" + Token()));
  const std::string set = r.Header("set-cookie");
  return set.substr(0, set.find(';'));
}

// params must be a JSON array, as the token is inserted in front: [7] is sent as ["token:...",7].
// When the server closes without an answer, the empty body becomes a JSON null.
json Service::Call(const std::string& method, json params) {
  params.insert(params.begin(), "token:" + Token());
  json request{{"jsonrpc", "2.0"}, {"id", nextID_++}, {"method", method}, {"params", params}};
  testhttp::Reply r = Post("/jsonrpc", request.dump());
  return json::parse(r.body.empty() ? "null" : r.body);
}

json Service::Result(const std::string& method, json params) {
  json answer = Call(method, std::move(params));
  if (!answer.is_object() || !answer.contains("result")) {
    // Marks the test as failed but lets it run on, so the caller gets null and has to cope with
    // it.
    ADD_FAILURE() << method << " failed: " << answer.dump();
    return nullptr;
  }
  return answer["result"];
}

// mu guards messages and ended, which the reader thread fills and Next() reads; cv tells of a
// change to either.
struct WsClient::Impl {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  std::thread reader;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<json> messages;
  bool ended = false;
};

WsClient::WsClient(int port, const std::string& origin, const std::string& target, const std::string& cookie)
    : impl_(std::make_unique<Impl>()) {
  try {
    impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    // The decorator edits the upgrade request before it is sent. An empty origin or cookie adds no
    // header, as with a client that is not a browser.
    impl_->ws.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& req) {
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
      if (!cookie.empty()) req.set(beast::http::field::cookie, cookie);
    }));
    websocket::response_type res;
    impl_->ws.handshake(res, "127.0.0.1:" + std::to_string(port), target);
    connected_ = true;
  } catch (const beast::system_error& e) {
    // A refused handshake is a result that tests look for, not an error. The reader thread is not
    // started then, which is why the destructor checks joinable().
    refusal_ = e.what();
    return;
  }
  impl_->reader = std::thread([impl = impl_.get()] {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      // Blocks without holding the lock, so Next() can go through the queue meanwhile.
      impl->ws.read(buffer, ec);
      std::lock_guard lock(impl->mu);
      if (ec) {
        impl->ended = true;
        impl->cv.notify_all();
        return;
      }
      std::string text = beast::buffers_to_string(buffer.data());
      if (text.starts_with("F:")) text.erase(0, 2);
      // Parsing without exceptions turns bad text into a discarded value; an exception leaving
      // this thread would end the program.
      impl->messages.push_back(json::parse(text, nullptr, false));
      impl->cv.notify_all();
    }
  });
}

WsClient::~WsClient() {
  if (impl_->reader.joinable()) {
    beast::error_code ec;
    // Shutting the socket down makes the blocked read fail, so the reader sets ended and returns.
    // Without it join() could wait forever, and the thread has to be gone before impl_ is freed.
    impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    impl_->reader.join();
  }
}

void WsClient::Send(const std::string& text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text), ec);
}

std::optional<json> WsClient::Next(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  // Fixed once, so a stream of messages that do not match cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (!impl_->messages.empty()) {
      json m = std::move(impl_->messages.front());
      impl_->messages.pop_front();
      if (match(m)) return m;
    }
    if (impl_->ended || impl_->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A message may arrive just as the wait runs out or the connection ends. The queue is then
      // gone through once more before giving up.
      if (impl_->messages.empty()) return std::nullopt;
    }
  }
}

}  // namespace rpctest
