#!/usr/bin/env bash
# Fails unless kuvo3 carries SDL2 inside itself (no libSDL2 among the shared
# libraries it needs, no SDL function left for the loader to find) and
# kuvo3_dyn loads the shared one.
#   scripts/check_needed.sh <folder with both programs> [readelf]
set -uo pipefail
bin=$1
readelf=${2:-readelf}

fail=0
for prog in kuvo3 kuvo3_dyn; do
  if ! dyn=$("$readelf" -d "$bin/$prog") || ! syms=$("$readelf" --dyn-syms -W "$bin/$prog"); then
    echo "cannot read $bin/$prog"
    exit 2
  fi
  needed=$(grep -o 'NEEDED.*' <<<"$dyn" | grep -o '\[.*\]' | tr -d '[]')
  sdl=$(grep '^libSDL2' <<<"$needed")
  undef=$(awk '$7 == "UND" && $8 ~ /^SDL_/' <<<"$syms" | wc -l)
  echo "$prog needs:" $needed
  if [ "$prog" = kuvo3 ] && { [ -n "$sdl" ] || [ "$undef" -ne 0 ]; }; then
    echo "FAIL: kuvo3 needs $sdl and leaves $undef SDL functions to the loader"
    fail=1
  fi
  if [ "$prog" = kuvo3_dyn ] && [ -z "$sdl" ]; then
    echo "FAIL: kuvo3_dyn does not load libSDL2"
    fail=1
  fi
done
exit $fail
