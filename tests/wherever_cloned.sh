#!/usr/bin/env bash
# make test as people who clone the project run it: as root in a private directory (made by
# mktemp -d, mode 0700, as /root is), and as an ordinary user in a directory of that user's own.
# Each clones the committed HEAD afresh and builds it there.
#
#   tests/wherever_cloned.sh [root|user|both]     (both by default)
#
# The ordinary user is QUON_TEST_USER (nobody by default); it takes root to become that user,
# so a run that is not root's runs only the first part, as the user it is.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-both}
user=${QUON_TEST_USER:-nobody}
jobs=${JOBS:-$(nproc)}

places=()
cleanup() { ((${#places[@]})) && rm -rf "${places[@]}"; return 0; }
trap cleanup EXIT

# A fresh clone in a new private directory; prints the clone's path.
fresh_clone() {
  local dir
  dir=$(mktemp -d)
  places+=("$dir")
  chmod 0700 "$dir"
  git clone -q --no-hardlinks "$repo" "$dir/quon"
  echo "$dir/quon"
}

as_root_in_private() {
  local clone
  clone=$(fresh_clone)
  echo "== make test as $(id -un) in $clone (a private directory)"
  (cd "$clone" && make test JOBS="$jobs")
}

as_ordinary_user() {
  local clone uid gid
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  clone=$(fresh_clone)
  chown -R "$uid:$gid" "$(dirname "$clone")"
  echo "== make test as $user in $clone (that user's own directory)"
  (cd "$clone" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
     env HOME="$(dirname "$clone")" make test JOBS="$jobs")
}

case $what in
  root) as_root_in_private ;;
  user) as_ordinary_user ;;
  both)
    as_root_in_private
    if [[ $(id -u) == 0 ]]; then as_ordinary_user; else echo "== not root: no other user to become"; fi
    ;;
  *) echo "usage: $0 [root|user|both]" >&2; exit 2 ;;
esac
