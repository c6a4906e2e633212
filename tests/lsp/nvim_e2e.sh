#!/bin/sh
# The server driven by a real editor: headless Neovim, if installed.
# Usage: nvim_e2e.sh SERVER
set -eu
if ! command -v nvim >/dev/null 2>&1; then
  echo "SKIPPED: Neovim (nvim) is not installed; the end-to-end editor test needs it"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/animals.phr" <<'PHR'
The [animal] says [sound].
{Define}[animal]
cat|[animl]
/ a comment
{Define}[sound]
meow|moo
PHR
GW_LSP="$1" GW_PHRASE_FILE="$dir/animals.phr" HOME="$dir" XDG_STATE_HOME="$dir" \
  timeout 60 nvim --headless --clean -u "$(dirname "$0")/nvim_e2e.lua" 2>&1 </dev/null
