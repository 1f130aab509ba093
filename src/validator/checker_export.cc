/*
 * Sends an already encoded OTLP export request to a checker over gRPC as raw bytes through a
 * generic stub, picking the method path from the signal kind. Export waits on a promise until the
 * asynchronous unary call completes, turns a failed RPC into an error Status, and otherwise reads
 * the answer's partial_success. Connect makes a plaintext channel with a raised send limit and
 * wraps it.
 */
#include "validator/checker_export.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <future>

#include "base/strings.h"
#include "otlp/pb_reader.h"

namespace kelvra::validator {
namespace {

const char* MethodOf(ExportSignal signal) {
  switch (signal) {
    case ExportSignal::kTraces: return "/opentelemetry.proto.collector.trace.v1.TraceService/Export";
    case ExportSignal::kMetrics: return "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export";
    case ExportSignal::kLogs: return "/opentelemetry.proto.collector.logs.v1.LogsService/Export";
  }
  // Reached only for a value outside the enum.
  return "";
}

std::string BytesOf(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  // If Dump fails the bytes are empty, which CheckPartialSuccess reads as having no fields and
  // accepts.
  if (!buffer.Dump(&slices).ok()) return out;
  for (const grpc::Slice& slice : slices) out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return out;
}

// An export answer's partial_success (field 1): rejected count (field 1) and
// error message (field 2). An error when anything was rejected or a message given.
Status CheckPartialSuccess(const std::string& response) {
  otlp::PbReader reader(response);
  otlp::PbField field;
  while (reader.Next(field)) {
    // Fields other than partial_success are skipped.
    if (!field.Is(1, otlp::WireType::kLen)) continue;
    int64_t rejected = 0;
    std::string message;
    otlp::PbReader inner(field.bytes);
    otlp::PbField f;
    while (inner.Next(f)) {
      // If a field repeats, its last value wins.
      if (f.Is(1, otlp::WireType::kVarint)) rejected = f.AsInt64();
      if (f.Is(2, otlp::WireType::kLen)) message = std::string(f.bytes);
    }
    // A message alone is enough: rejected 3 with message "bad" gives "partial success: 3 rejected:
    // bad", and 0 with a message is still an error.
    if (rejected != 0 || !message.empty())
      return Status::Error(
          StrFormat("partial success: %lld rejected: %s", static_cast<long long>(rejected), message.c_str()));
  }
  return Status::Ok();
}

class GrpcCheckerExport final : public CheckerExport {
 public:
  explicit GrpcCheckerExport(std::shared_ptr<grpc::Channel> channel) : stub_(std::move(channel)) {}

  Status Export(ExportSignal signal, const std::string& request, std::chrono::milliseconds timeout) override {
    // context, both buffers and done live on this stack; blocking on the future below keeps them
    // alive until the callback has run.
    grpc::ClientContext context;
    // The deadline is absolute, so `timeout` covers the whole call.
    context.set_deadline(std::chrono::system_clock::now() + timeout);
    grpc::Slice slice(request);
    grpc::ByteBuffer request_buffer(&slice, 1);
    grpc::ByteBuffer response_buffer;
    std::promise<grpc::Status> done;
    stub_.UnaryCall(&context, MethodOf(signal), grpc::StubOptions(), &request_buffer, &response_buffer,
                    [&done](grpc::Status status) { done.set_value(std::move(status)); });
    const grpc::Status status = done.get_future().get();
    if (!status.ok()) {
      return Status::Error(StrFormat("rpc error: code = %d desc = %s", static_cast<int>(status.error_code()),
                                     status.error_message().c_str()));
    }
    return CheckPartialSuccess(BytesOf(response_buffer));
  }

 private:
  grpc::GenericStub stub_;
};

}  // namespace

StatusOr<std::unique_ptr<CheckerExport>> CheckerExport::Connect(const std::string& address) {
  grpc::ChannelArguments args;
  // The snapshot's requests stay near 1 MiB; leave room above the default.
  args.SetMaxSendMessageSize(64 << 20);
  auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  if (!channel) return Status::Error("no channel to " + address);
  return std::unique_ptr<CheckerExport>(new GrpcCheckerExport(std::move(channel)));
}

}  // namespace kelvra::validator
