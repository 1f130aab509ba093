#pragma once
// The addresses of kelvra's listeners as clients are told them (the health
// answer, the MCP status tool). Fixed at start-up: part of the run's
// configuration, handed to the layers that show it.

#include <string>

namespace kelvra {

struct Endpoints {
  std::string otlp_http;  // base URL of the OTLP/HTTP receiver
  std::string otlp_grpc;  // host:port of the OTLP/gRPC receiver
  std::string rest;       // base URL of the UI/REST/MCP server
};

}  // namespace kelvra
