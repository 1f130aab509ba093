/*
 * Runs the live check as a process: a LiveCheck writes JSON lines to the output descriptor,
 * CheckSink feeds it the OTLP requests taken in by a gRPC receiver, and a small HTTP admin server
 * answers /health and /stop. The main thread blocks in WaitForStop on a self-pipe that SIGINT,
 * SIGTERM and POST /stop all write to, or returns once no telemetry has arrived within the
 * inactivity time-out. Shutdown follows a fixed order: the receiver gets a grace period, then the
 * check is finished so its last samples and statistics are written, then the admin server closes.
 */
#include "weaver/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "ingest/grpc_receiver.h"
#include "net/http_server.h"
#include "net/router.h"
#include "weaver/live_check.h"

namespace kelvra::weaver {
namespace {

using std::chrono::steady_clock;

// Requests up to this size are accepted, far above the usual 4 MiB: a
// snapshot of full buffers may come in large messages.
constexpr int kMaxRequestBytes = 64 << 20;
// Time given at shutdown to the receiver's calls in progress; kAdminGrace is the matching
// allowance for the admin server.
constexpr auto kCallGrace = std::chrono::seconds(5);
constexpr auto kAdminGrace = std::chrono::seconds(2);

// The write end of the pipe that wakes the main loop (signal handler, /stop).
int g_wake_fd = -1;

// Only write(2) is used, so it can be called from the signal handler; the pipe is non-blocking, so
// a full pipe makes the write fail instead of stalling.
void Wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  (void)!write(g_wake_fd, &byte, 1);
}

// Restores errno so the interrupted code does not see the value left by Wake's write.
void OnStopSignal(int) {
  const int saved = errno;
  Wake();
  errno = saved;
}

// Resumes after short writes and retries on EINTR; any other error returns false, which becomes
// the result of the check's writer callback.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Maps each OTLP signal to the matching LiveCheck::Signal and ignores the third argument; a value
// outside the enum gets an error status.
class CheckSink : public ingest::GrpcExportSink {
 public:
  explicit CheckSink(LiveCheck& check) : check_(check) {}

  Status Consume(ingest::OtlpSignal signal, std::string request, std::string_view) override {
    switch (signal) {
      case ingest::OtlpSignal::kTraces: return check_.Consume(LiveCheck::Signal::kTraces, request);
      case ingest::OtlpSignal::kMetrics: return check_.Consume(LiveCheck::Signal::kMetrics, request);
      case ingest::OtlpSignal::kLogs: return check_.Consume(LiveCheck::Signal::kLogs, request);
    }
    return Status::Error("unknown signal");
  }

 private:
  LiveCheck& check_;
};

void PlainText(net::ResponseWriter& w, int status, std::string_view body) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(status);
  w.Write(body);
}

// Waits for a wake-up or the inactivity time-out; returns why it stopped.
const char* WaitForStop(int wake_read_fd, const LiveCheck& check, int inactivity_timeout_seconds) {
  // A positive time-out is measured from the check's last activity and recomputed on each pass, so
  // telemetry arriving during the wait extends it; zero or less leaves timeout_ms at -1, so poll
  // waits only for a wake-up.
  const auto idle_limit = std::chrono::seconds(inactivity_timeout_seconds);
  for (;;) {
    int timeout_ms = -1;
    if (inactivity_timeout_seconds > 0) {
      const auto left = check.last_activity() + idle_limit - steady_clock::now();
      if (left <= steady_clock::duration::zero()) return "no telemetry within the inactivity time-out";
      // Rounding up keeps poll from waking just short of the limit; for example, a 30 s time-out
      // with the last activity 12.0004 s ago polls for 17,999.6 ms, which rounds to 18000.
      timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd fd{wake_read_fd, POLLIN, 0};
    const int ready = poll(&fd, 1, timeout_ms);
    if (ready > 0) return "stop requested";
    // A time-out of 0 or an EINTR, such as from the stop signal itself, loops; the byte the
    // handler wrote is then seen on the next poll.
    if (ready < 0 && errno != EINTR) return "wait failed";
  }
}

}  // namespace

int RunLiveCheck(const LiveCheckOptions& options, const Registry& registry, int output_fd) {
  int wake[2];
  // The non-blocking write end lets Wake return at once even when the pipe is full.
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("weaver: pipe");
    return 2;
  }
  // Set before the admin server or the signal handlers can call Wake.
  g_wake_fd = wake[1];

  LiveCheck check(registry, [output_fd](std::string_view bytes) { return WriteAll(output_fd, bytes); });
  CheckSink sink(check);
  const std::string otlp_address = "127.0.0.1:" + std::to_string(options.otlp_grpc_port);
  auto receiver = ingest::GrpcReceiver::Start(otlp_address, &sink, {.max_receive_message_bytes = kMaxRequestBytes});
  if (!receiver.ok()) {
    std::fprintf(stderr, "Error: OTLP/gRPC receiver: %s\n", receiver.status().message().c_str());
    return 2;
  }

  net::Router router;
  router.Handle("GET /health", [](net::Request&, net::ResponseWriter& w) { PlainText(w, 200, "OK\n"); });
  router.Handle("POST /stop", [](net::Request&, net::ResponseWriter& w) {
    Wake();
    PlainText(w, 200, "stopping\n");
  });
  net::HttpServer admin("127.0.0.1:" + std::to_string(options.admin_port), router.AsHandler(),
                        net::HttpServerOptions{.max_body_bytes = 64 << 10});
  // Listen binds and Serve starts answering; if either fails, the receiver that is already running
  // is shut down at once and the process exits with 2.
  Status listening = admin.Listen();
  if (listening.ok()) listening = admin.Serve();
  if (!listening.ok()) {
    std::fprintf(stderr, "Error: admin listener: %s\n", listening.message().c_str());
    (*receiver)->Shutdown(steady_clock::now());
    return 2;
  }

  // Installed only after both listeners are up; sa_flags stays zero, so there is no SA_RESTART and
  // a signal interrupts the poll.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::fprintf(stderr,
               "weaver: live check ready: OTLP/gRPC on %s, admin on http://%s (registry %s: %zu attributes, %zu "
               "metrics)\n",
               otlp_address.c_str(), admin.bound_address().c_str(), registry.schema_url().c_str(),
               registry.attribute_count(), registry.metric_count());
  std::fflush(stderr);

  const char* reason = WaitForStop(wake[0], check, options.inactivity_timeout_seconds);
  (*receiver)->Shutdown(steady_clock::now() + kCallGrace);
  check.Finish();
  admin.Shutdown(kAdminGrace);

  const CheckStats stats = check.stats();
  std::fprintf(stderr, "weaver: live check finished (%s): %llu samples, %llu advisories\n", reason,
               static_cast<unsigned long long>(stats.total_entities),
               static_cast<unsigned long long>(stats.total_advisories));
  // A failed write to the output still exits with 2 after the check has run to the end.
  if (!check.output_ok()) {
    std::fprintf(stderr, "Error: the results could not be written to standard output\n");
    return 2;
  }
  return 0;
}

}  // namespace kelvra::weaver
