#!/usr/bin/env bash
# Checks the formatting of the tracked C++ files against .clang-format and
# runs the browser application's linter. Exits non-zero on any finding.
#   scripts/lint.sh         check only
#   scripts/lint.sh --fix   rewrite the C++ files and let the linter fix what it can
set -uo pipefail

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: scripts/lint.sh [--fix]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0

# The version matters: another clang-format release may break lines differently.
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "lint: $clang_format not found (scripts/setup.sh installs it)" >&2
  exit 2
fi

mapfile -t cxx_files < <(git ls-files -- '*.cc' '*.h')
if ((${#cxx_files[@]})); then
  if ((fix)); then
    printf '%s\0' "${cxx_files[@]}" | xargs -0 -n 50 "$clang_format" -i || status=1
  else
    # --Werror turns every place that would change into an error naming file and line.
    printf '%s\0' "${cxx_files[@]}" | xargs -0 -n 50 "$clang_format" --dry-run --Werror || {
      echo "lint: C++ formatting differs from .clang-format (scripts/lint.sh --fix rewrites it)" >&2
      status=1
    }
  fi
fi

# npm packages from the lock file, installed only when it changed.
cmake -DNPM=npm -DCLIENT_DIR="$root/client" -P client/npm_ci.cmake || exit 2
if ((fix)); then
  (cd client && npm run lint -- --fix) || status=1
else
  # --max-warnings 0: a missing hook dependency fails like an error.
  (cd client && npm run --silent lint -- --max-warnings 0) || status=1
fi

exit $status
