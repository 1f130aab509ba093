#pragma once
// kelvra import FILE... [--url URL]: loads OTLP JSON lines (plain or
// gzip-compressed, recognised by their first bytes) into a running kelvra,
// one file after the other; "-" is standard input. For each file it prints
// the server's answer (counts per signal, and every failed line with its
// number and the reason). Fails when a file cannot be read, no server
// answers, or any line failed; the other lines of that file and the other
// files are still imported.

#include <string>
#include <vector>

#include "base/status.h"

namespace kelvra::cli {

struct ImportOptions {
  std::vector<std::string> files;
  std::string url;  // empty: see server_address.h
};

Status RunImport(const ImportOptions& options);

}  // namespace kelvra::cli
