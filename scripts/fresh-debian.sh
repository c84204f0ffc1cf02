#!/usr/bin/env bash
# Runs a command in a fresh clone of this repository's HEAD inside a brand-new, minimal Debian 12
# root: what a newcomer's machine or a new CI machine has before any install step. A machine that
# already has the packages hides a missing install step; this root has nothing but Debian's
# "important" packages, git and the CA certificates.
#
#   scripts/fresh-debian.sh 'scripts/test.sh'
#   scripts/fresh-debian.sh 'scripts/demo.sh --headless'
#
# Run as root from inside the repository (it needs mount namespaces and chroot). The first call
# builds the base root with mmdebstrap (a few minutes; installs mmdebstrap if it is missing) and
# keeps it as a tar file in $ORVANE_FRESH_DEBIAN_CACHE (default /var/tmp/orvane-fresh-debian);
# every call unpacks a new copy of it, clones HEAD into it, runs the command there with a clean
# environment, and removes the copy, also when the command fails or the run is interrupted.
# Exits with the command's status.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/fresh-debian.sh 'COMMAND'" >&2; exit 64; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: run as root (mount namespaces and chroot)" >&2; exit 1; }
repo=$(git rev-parse --show-toplevel)
cache=${ORVANE_FRESH_DEBIAN_CACHE:-/var/tmp/orvane-fresh-debian}
base=$cache/bookworm-important.tar
mkdir -p "$cache"

# Several runs side by side build the base once: the first takes the lock, the others wait.
(
    flock 9
    [ -s "$base" ] && exit 0
    if ! command -v mmdebstrap > /dev/null; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap
    fi
    sources=/etc/apt/sources.list.d/debian.sources
    [ -s "$sources" ] || sources=/etc/apt/sources.list
    echo "fresh-debian: making the base root of Debian 12 in $base"
    rm -f "$base.part"
    mmdebstrap --quiet --format=tar --variant=important --include=ca-certificates,git \
        bookworm "$base.part" "$sources"
    mv "$base.part" "$base"
) 9> "$cache/base.lock"

root=$(mktemp -d /var/tmp/orvane-fresh-root-XXXXXX)
# The mounts live in a private namespace and end with it; the folder is removed here, without
# crossing into anything still mounted below it.
# A daemon that the command left running inside (a display, a D-Bus or Wine server) is ended
# first, so that nothing holds the copy.
remove_root() {
    local proc
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/root" 2> /dev/null)" = "$root" ] && kill -9 "${proc#/proc/}" 2> /dev/null
    done
    rm -rf --one-file-system "$root"
}
trap remove_root EXIT
trap 'exit 130' INT TERM
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2> /dev/null || true
git clone -q --no-hardlinks "$repo" "$root/project"
git -C "$root/project" checkout -q "$(git -C "$repo" rev-parse HEAD)"

status=0
unshare --mount --propagation private bash -c '
    set -e
    r=$1
    mount --bind "$r" "$r"
    mount -t proc proc "$r/proc"
    mount --rbind /dev "$r/dev"
    mount -t sysfs sys "$r/sys"
    mount -t tmpfs tmp "$r/tmp"
    exec chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        CI=true TERM="${TERM:-dumb}" bash -c "cd /project && $2"
' fresh-debian "$root" "$1" || status=$?
exit $status
