#include "app/rpc/remote_control.h"

#include "app/rpc/rpc_access.h"

namespace app::rpc {

RemoteControl::RemoteControl(SettingsStore& settings, RemoteOptions options, ServiceHooks hooks)
    : settings_(settings), options_(std::move(options)) {
  hooks.Notify = [this](const std::string& message) {
    if (server_) server_->Broadcast(message);
  };
  hooks.Listen = [this] {
    return ListenFacts{Port(), options_.ListenAll, options_.AllowOriginAll, Secure()};
  };
  service_ = std::make_unique<Aria2Service>(settings_, std::move(hooks));
}

RemoteControl::~RemoteControl() { Stop(); }

engine::Events RemoteControl::Observe(engine::Events inner) { return service_->Observe(std::move(inner)); }

engine::Error RemoteControl::Start(engine::Manager& manager) {
  if (options_.Secret) {
    token_ = *options_.Secret;
  } else {
    auto kept = LoadOrCreateToken(options_.DataDir + "/" + TokenFile);
    if (!kept.Ok()) return kept.Err;
    token_ = kept.Value;
  }
  if (token_.empty()) return engine::NewError("the RPC secret may not be empty");

  service_->SetManager(&manager);
  rpc_ = std::make_unique<JsonRpc>([this](std::string_view given) { return TokenMatches(token_, given); });
  service_->Register(*rpc_);
  rest_ = std::make_unique<RestApi>(manager, settings_, token_);

  ServerOptions server;
  server.Address = options_.ListenAll ? "0.0.0.0" : "127.0.0.1";
  server.Access = AccessRules{token_, options_.Port, options_.ListenAll, options_.AllowOriginAll, options_.AllowedOrigins};
  server.CertificateFile = options_.Certificate;
  server.KeyFile = options_.PrivateKey;
  server.Limits = options_.Limits;
  auto made = std::make_unique<RpcServer>(server, *rpc_, [this](const RestRequest& r, std::stop_token stop) {
    return rest_->Handle(r, stop);
  });
  if (engine::Error err = made->Start()) return err;
  server_ = std::move(made);
  return nullptr;
}

void RemoteControl::Stop() {
  if (server_) server_->Stop();
  service_->Drain();
}

int RemoteControl::Port() const { return server_ ? server_->Port() : 0; }

bool RemoteControl::Secure() const { return server_ && server_->Secure(); }

}  // namespace app::rpc
