#!/usr/bin/env bash
# Fails on an include that runs up a layer: each folder may include only
# itself and the folders below it (see DESIGN.md). Upward calls go through
# the lower layer's hooks record instead.
#   scripts/check_layers.sh [source root]
set -uo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

# folder: the folders it may include
allowed=(
  "framework:framework"
  "lang:lang"
  "hw:hw framework"
  "cart:cart framework"
  "sound:sound cart framework"
  "console:console sound cart lang framework hw"
  "extras:extras sound framework"
  "shell:shell extras console sound cart lang framework hw"
)

bad=0
for entry in "${allowed[@]}"; do
  dir=${entry%%:*}
  [ -d "$dir" ] || continue
  # file:line:text of each project include, then the folder it names.
  out=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z0-9_]+/' "$dir" \
          --include='*.h' --include='*.cpp' --include='*.c' |
        awk -v dir="$dir" -v ok=" ${entry#*:} " '
          BEGIN { layers = " framework lang hw cart sound console extras shell " }
          {
            t = $0; sub(/^[^"]*"/, "", t); sub(/\/.*/, "", t)
            if (index(layers, " " t " ") && !index(ok, " " t " "))
              print $0 "  <- " dir " may not include " t
          }')
  if [ -n "$out" ]; then
    echo "$out"
    bad=1
  fi
done
exit $bad
