#!/usr/bin/env bash
# The set-up's apt steps (apt_get of scripts/deps.sh, sourced) on a system
# whose apt speaks German, each on folders of this test's own: no sources,
# nothing from the network, nothing of the system's written.
# - Another run holds the lists lock: the step waits, saying so and naming
#   the lock, and succeeds once the lock is let go.
# - The dpkg frontend lock cannot be opened (it is a folder), which apt
#   reports as missing rights ("are you root?"): the step fails at once.
# Where apt has no German messages the same steps run with apt in the C
# locale. Every wait here is for a sign of progress, however long it takes:
# the test's own time limit stops one that never comes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
holder="" update=""
# The update step retries in a loop of its own: it runs in a process group
# of its own, ended whole with the lock holder whatever way the test ends.
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true
      [ -z "$update" ] || kill -- -"$update" 2>/dev/null || true
      rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$tmp/lists/partial" "$tmp/parts" "$tmp/cache" "$tmp/dpkg/lock-frontend" "$tmp/locale" "$tmp/bin"
# Each apt-get run leaves a line in $tmp/runs.
cat >"$tmp/bin/apt-get" <<SH
#!/bin/sh
echo run >>"$tmp/runs"
exec $(command -v apt-get) "\$@"
SH
chmod +x "$tmp/bin/apt-get"
export PATH=$tmp/bin:$PATH
: >"$tmp/dpkg/status"
private=(-o "Dir::State::Lists=$tmp/lists" -o Dir::Etc::SourceList=/dev/null
         -o "Dir::Etc::SourceParts=$tmp/parts" -o "Dir::Cache=$tmp/cache"
         -o "Dir::State::status=$tmp/dpkg/status")
# German, both ways a user has it: a German locale (made here, where the
# locale sources are installed) and LANGUAGE, which picks the messages under
# any locale but C.
unset LC_ALL LC_MESSAGES
export LANG=C.UTF-8 LANGUAGE=de
if localedef -i de_DE -f UTF-8 "$tmp/locale/de_DE.UTF-8" >/dev/null 2>&1 ||
   [ -e "$tmp/locale/de_DE.UTF-8/LC_MESSAGES" ]; then
  export LOCPATH=$tmp/locale LANG=de_DE.UTF-8
fi

# Another run takes the lists lock (apt's locks are fcntl locks), notes it
# has, and holds it until told to let go.
python3 - "$tmp/lists/lock" "$tmp/held" "$tmp/let_go" <<'PY' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
while not os.path.exists(sys.argv[3]):
    time.sleep(0.05)
PY
holder=$!
until [ -e "$tmp/held" ]; do
  kill -0 "$holder" 2>/dev/null || fail "the lock holder took no lock"
  sleep 0.05
done

said=$(apt-get "${private[@]}" update -qq 2>&1 >/dev/null || true)
grep -qF "$tmp/lists/lock" <<<"$said" || fail "apt did not fail on the held lock: $said"
if grep -q 'Could not get lock' <<<"$said"; then
  echo "apt has no German messages here (no /usr/share/locale/de/LC_MESSAGES/apt.mo?): the steps run in the C locale"
  unset LANGUAGE LOCPATH
  export LANG=C
fi

# No give-up while the test holds the lock, however slowly it gets round to
# letting go.
export K3_APT_WAIT=100000
# shellcheck source-path=SCRIPTDIR/../.. source=scripts/deps.sh
source "$root/scripts/deps.sh"
# shellcheck disable=SC2034 # apt_get's: the test's own folders need no rights
SUDO=""

# The update starts while the lock is held; once it says it waits, the lock
# is let go, and the update must then succeed.
set -m
(rc=0; apt_get "${private[@]}" update -qq >"$tmp/out" 2>&1 || rc=$?; echo $rc >"$tmp/rc") &
update=$!
set +m
waiting="waiting for another apt or dpkg run to let go of $tmp/lists/lock"
until grep -qsF "$waiting" "$tmp/out"; do
  [ ! -e "$tmp/rc" ] || fail "the update ended (status $(cat "$tmp/rc")) without saying it waits for the lists lock: $(cat "$tmp/out")"
  sleep 0.05
done
: >"$tmp/let_go"
wait "$holder"
holder=""
wait "$update"
update=""
[ "$(cat "$tmp/rc")" = 0 ] || fail "the update failed once the lock was let go: $(cat "$tmp/out")"

rm -f "$tmp/runs"
if out=$(apt_get "${private[@]}" install -qq 2>&1); then
  fail "the install succeeded without its lock: $out"
fi
if grep -q 'waiting' <<<"$out" || [ "$(wc -l <"$tmp/runs")" -ne 1 ]; then
  fail "the install waited on missing rights instead of failing at once ($(wc -l <"$tmp/runs") runs of apt-get): $out"
fi
grep -qF "$tmp/dpkg/lock-frontend" <<<"$out" || fail "the install did not show apt's reason: $out"
echo "ok"
