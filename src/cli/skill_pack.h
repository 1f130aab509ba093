#pragma once
// The agent skill pack compiled into the executable from skills/pack. Paths
// begin with "_skills/": "_skills/AGENTS.md", "_skills/otel-audit/SKILL.md",
// "_skills/references/scripts/kelvra_api.py" and so on.

#include <span>
#include <string_view>

#include "base/embedded_file.h"

namespace kelvra::cli {

// The file at `path`, or nullptr when the pack has none.
const EmbeddedFile* FindSkillPackFile(std::string_view path);

// Every file of the pack, sorted by path.
std::span<const EmbeddedFile> SkillPackFiles();

}  // namespace kelvra::cli
