// A stand-in checker for the run manager's tests. It speaks the checker's
// command line, admin endpoint and OTLP/gRPC input, and misbehaves as
// FAKE_CHECKER_MODE says:
//   ok            healthy; after /stop writes one sample and the statistics, exits 1
//   exit2         like ok, but exits 2
//   no-stats      like ok, without the statistics line, exits 0
//   ignore-stop   accepts /stop and never exits
//   long-line     like ok, with a 3 MiB line before the sample
//   partial       answers every export with one rejected record
//   never-healthy writes one coloured error line and never answers 200
//   exit-at-start exits 3 at once
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/http_server.h"

namespace {

std::string Mode() {
  const char* mode = std::getenv("FAKE_CHECKER_MODE");
  return mode ? mode : "ok";
}

std::string Arg(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return "";
}

std::atomic<int> exports{0};

// Answers every call with an empty export response (or a partial success).
class AcceptEverything final : public grpc::CallbackGenericService {
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    class Reactor final : public grpc::ServerGenericBidiReactor {
     public:
      Reactor() { StartRead(&request_); }
      void OnReadDone(bool ok) override {
        if (!ok) return Finish(grpc::Status::OK);
        ++exports;
        // partial_success { rejected = 1, error_message = "bad record" }
        static const std::string kPartial = std::string("\x0a\x0e\x08\x01\x12\x0a", 6) + "bad record";
        const std::string body = Mode() == "partial" ? kPartial : std::string();
        grpc::Slice slice(body);
        response_ = grpc::ByteBuffer(&slice, 1);
        StartWrite(&response_);
      }
      void OnWriteDone(bool) override { Finish(grpc::Status::OK); }
      void OnDone() override { delete this; }

     private:
      grpc::ByteBuffer request_;
      grpc::ByteBuffer response_;
    };
    return new Reactor();
  }
};

void WriteResults(const std::string& mode) {
  if (mode == "long-line") std::printf("{\"padding\":\"%s\"}\n", std::string(3 << 20, 'x').c_str());
  std::printf(
      "{\"span\":{\"name\":\"GET /orders\",\"resource\":{\"attributes\":{\"service.name\":\"shop\"}},"
      "\"live_check_result\":{\"all_advice\":[{\"id\":\"deprecated\",\"level\":\"violation\","
      "\"message\":\"Replace http.method with http.request.method\","
      "\"context\":{\"attribute_name\":\"http.method\",\"exports\":%d}}]}}}\n",
      exports.load());
  if (mode != "no-stats") {
    std::printf(
        "{\"total_entities\":1,\"total_advisories\":1,\"no_advice_count\":0,\"advice_level_counts\":"
        "{\"violation\":1},\"highest_advice_level_counts\":{\"violation\":1},\"total_entities_by_type\":{\"span\":1}}\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = Mode();
  if (mode == "exit-at-start") return 3;
  std::fprintf(stderr, "Weaver Registry Live Check\n");
  if (mode == "never-healthy") {
    std::fprintf(stderr, "\x1b[31m\xc3\x97 boom:\x1b[0m registry missing\n");
    std::fflush(stderr);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  AcceptEverything service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:" + Arg(argc, argv, "--otlp-grpc-port"), grpc::InsecureServerCredentials());
  builder.RegisterCallbackGenericService(&service);
  auto grpc_server = builder.BuildAndStart();

  std::atomic<bool> stop{false};
  kelvra::net::HttpServer admin("127.0.0.1:" + Arg(argc, argv, "--admin-port"),
                                [&](kelvra::net::Request& r, kelvra::net::ResponseWriter& w) {
                                  if (r.path() == "/stop") {
                                    w.WriteHeader(200);
                                    stop = true;
                                  } else {
                                    w.WriteHeader(200);
                                  }
                                });
  if (!admin.Listen().ok() || !admin.Serve().ok()) return 4;
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (mode == "ignore-stop") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  WriteResults(mode);
  std::_Exit(mode == "exit2" ? 2 : mode == "no-stats" ? 0 : 1);
}
