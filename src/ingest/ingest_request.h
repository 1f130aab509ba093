#pragma once
// The one step both receivers share: decode an OTLP export request, store its
// records under the connection that delivered it, and hand traces and
// metrics on to cloud export.

#include <string>
#include <string_view>

#include "base/status.h"
#include "ingest/exporters.h"
#include "ingest/otlp_signal.h"
#include "store/store.h"

namespace kelvra::ingest {

enum class OtlpEncoding { kProtobuf, kJson };

// "traces", "metrics" or "logs".
const char* SignalName(OtlpSignal signal);

// Decodes `request`; on success adds the records to `store` owned by
// `conn_id` (empty: no owner) and forwards traces and metrics to the
// exporters that want them. A request that does not decode stores nothing
// and returns the decoder's error.
Status IngestExportRequest(store::Store& store, const Exporters& exporters, OtlpSignal signal, OtlpEncoding encoding,
                           std::string request, std::string_view conn_id);

}  // namespace kelvra::ingest
