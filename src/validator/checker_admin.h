#pragma once
// The checker's admin endpoint on 127.0.0.1: GET /health answers 200 once
// it accepts data; POST /stop (2xx) asks it to write its remaining output
// and exit. Plain HTTP with a time limit per request; safe from any thread.

#include <chrono>
#include <string>

namespace kelvra::validator {

// True when GET http://<admin_address>/health answered 200 within `timeout`.
bool CheckerHealthy(const std::string& admin_address, std::chrono::milliseconds timeout);
// True when POST http://<admin_address>/stop answered 2xx within `timeout`.
bool RequestCheckerStop(const std::string& admin_address, std::chrono::milliseconds timeout);

}  // namespace kelvra::validator
