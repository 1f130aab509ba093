// Build step: compiles the semantic-convention YAML model into the registry
// text that the checker embeds.
//
//   weaver_registry_gen --model DIR --output FILE
//
// FILE is left untouched when its content would not change, so an unchanged
// model does not rebuild what embeds it.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "weaver/registry_compiler.h"

int main(int argc, char** argv) {
  std::string model, output;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--model") model = argv[i + 1];
    else if (flag == "--output") output = argv[i + 1];
  }
  if (model.empty() || output.empty() || argc != 5) {
    std::fprintf(stderr, "usage: weaver_registry_gen --model DIR --output FILE\n");
    return 2;
  }
  kelvra::weaver::RegistryCompiler compiler;
  if (kelvra::Status s = compiler.AddModelDirectory(model); !s.ok()) {
    std::fprintf(stderr, "weaver_registry_gen: %s\n", s.message().c_str());
    return 1;
  }
  kelvra::StatusOr<std::string> text = compiler.Finish();
  if (!text.ok()) {
    std::fprintf(stderr, "weaver_registry_gen: %s\n", text.status().message().c_str());
    return 1;
  }
  std::ifstream existing(output, std::ios::binary);
  if (existing) {
    std::ostringstream old;
    old << existing.rdbuf();
    if (old.str() == *text) return 0;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << *text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "weaver_registry_gen: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
