#pragma once
// kelvra export [--url URL] [-o FILE]: saves what a running kelvra holds as
// OTLP JSON lines. FILE "-" is standard output; without -o the file is
// named as the server suggests (kelvra-<UTC time>.jsonl) in the working
// folder. A file is written beside
// its final name and renamed when complete, so a broken transfer leaves no
// half file under that name.

#include <string>

#include "base/status.h"

namespace kelvra::cli {

struct ExportOptions {
  std::string url;     // empty: see server_address.h
  std::string output;  // empty: the default file name
};

Status RunExport(const ExportOptions& options);

}  // namespace kelvra::cli
