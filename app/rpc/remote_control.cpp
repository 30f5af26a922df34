/*
 * Joins the aria2 method table, the REST API, the page channels and the server into one unit that
 * can start and stop repeatedly. The service and the page part live as long as the object, while
 * `Start` builds a new method table, REST API and server. `Start` publishes the server pointer
 * after the server has started, and `Stop` takes it back before stopping it. The status methods
 * and `Broadcast` work from that pointer, so before the first start and after a stop they see port
 * 0 and nobody to send to.
 */
#include "app/rpc/remote_control.h"

#include "app/rpc/rpc_access.h"

namespace app::rpc {

RemoteControl::RemoteControl(SettingsStore& settings, RemoteOptions options, ServiceHooks hooks)
    : settings_(settings), options_(std::move(options)) {
  // The hook asks for the server at each message, so it can be installed before one exists; a
  // message without a server is dropped. The copied shared_ptr keeps the server alive through the
  // broadcast even if `Stop` runs meanwhile.
  hooks.Notify = [this](const std::string& message) {
    if (auto s = server()) s->Broadcast(message);
  };
  hooks.Listen = [this] {
    return ListenFacts{Port(), options_.ListenAll, options_.AllowOriginAll, Secure()};
  };
  service_ = std::make_unique<Aria2Service>(settings_, std::move(hooks));
  if (options_.Pages) web_ = std::make_unique<WebInterface>(*options_.Pages);
}

RemoteControl::~RemoteControl() {
  Stop();
  web_.reset();  // waits for the pages' requests still being answered
}

engine::Events RemoteControl::Observe(engine::Events inner) {
  return service_->Observe(web_ ? web_->Observe(std::move(inner)) : std::move(inner));
}

engine::Error RemoteControl::Start(engine::Manager& manager) {
  std::lock_guard run(runMu_);
  if (Running()) return nullptr;
  std::string token;
  if (options_.Secret) {
    token = *options_.Secret;
  } else {
    auto kept = LoadOrCreateToken(options_.DataDir + "/" + TokenFile);
    if (!kept.Ok()) return kept.Err;
    token = kept.Value;
  }
  if (token.empty()) return engine::NewError("the RPC secret may not be empty");
  {
    std::lock_guard lock(serverMu_);
    token_ = token;
  }

  if (!manager_) {
    manager_ = &manager;
    service_->SetManager(&manager);
  }
  rpc_ = std::make_unique<JsonRpc>([token](std::string_view given) { return TokenMatches(token, given); });
  service_->Register(*rpc_);
  rest_ = std::make_unique<RestApi>(manager, settings_, token);

  ServerOptions server;
  server.Address = options_.ListenAll ? "0.0.0.0" : "127.0.0.1";
  server.Access = AccessRules{token, options_.Port, options_.ListenAll, options_.AllowOriginAll, options_.AllowedOrigins};
  server.CertificateFile = options_.Certificate;
  server.KeyFile = options_.PrivateKey;
  server.Limits = options_.Limits;
  auto made = std::make_shared<RpcServer>(server, *rpc_, [this](const RestRequest& r, std::stop_token stop) {
    return rest_->Handle(r, stop);
  });
  // The raw pointer is deliberate: a shared_ptr stored in the server's own hooks would make the
  // server own itself and never be freed.
  if (web_) made->SetWeb(web_->Hooks(token, [server = made.get()] { return server->Port(); }));
  // On failure `server_` stays null, so `Running` remains false and a later `Start` can try again.
  if (engine::Error err = made->Start()) return err;
  std::lock_guard lock(serverMu_);
  server_ = std::move(made);
  return nullptr;
}

void RemoteControl::Stop() {
  std::lock_guard run(runMu_);
  std::shared_ptr<RpcServer> stopping;
  {
    std::lock_guard lock(serverMu_);
    stopping = std::move(server_);
  }
  // Stopped with `serverMu_` released, because work still finishing may call `Port` or
  // `Broadcast`, which need that lock.
  if (stopping) stopping->Stop();
  service_->Drain();
  if (web_) web_->Drain();
}

std::shared_ptr<RpcServer> RemoteControl::server() const {
  std::lock_guard lock(serverMu_);
  return server_;
}

bool RemoteControl::Running() const { return server() != nullptr; }

int RemoteControl::Port() const {
  auto s = server();
  return s ? s->Port() : 0;
}

std::string RemoteControl::Token() const {
  std::lock_guard lock(serverMu_);
  return token_;
}

bool RemoteControl::Secure() const {
  auto s = server();
  return s && s->Secure();
}

void RemoteControl::Broadcast(const std::string& event, const nlohmann::ordered_json& value) {
  if (web_ && Running()) web_->Broadcast(event, value);
}

}  // namespace app::rpc
