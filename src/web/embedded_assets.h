#pragma once
// The browser application compiled into the executable. Paths are those of
// the built tree under "static/": "static/index.html",
// "static/assets/main.js", "static/assets/main.js.map",
// "static/assets/main.css", "static/assets/main.css.map",
// "static/assets/ondrel-icon.svg".

#include <span>
#include <string_view>

#include "base/embedded_file.h"

namespace kelvra::web {

// The file at `path`, or nullptr when the tree has none.
const EmbeddedFile* FindEmbeddedAsset(std::string_view path);

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> EmbeddedAssets();

}  // namespace kelvra::web
