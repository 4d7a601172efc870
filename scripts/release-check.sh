#!/usr/bin/env bash
# Runs the README's two commands on another Debian release, as a new user
# would meet them: makes a fresh minimal chroot of the release with
# debootstrap, clones this repository (its committed state) into the chroot's
# /root, and runs scripts/demo.sh and then scripts/test.sh there as root.
#
#   scripts/release-check.sh RELEASE [DIR]     e.g. trixie, bookworm
#   scripts/release-check.sh --shell RELEASE [DIR]
#                                              a shell in a chroot made before
#
# DIR defaults to /var/tmp/pelvor-release-RELEASE and must not exist yet (the
# check is of a fresh machine). The chroot gets the release's -updates and
# -security sources, /proc, /sys, /dev (with /dev/pts and /dev/shm) and a
# /tmp of its own; they are unmounted when the script ends, and the chroot is
# kept for a look afterwards. Both commands' output goes to DIR.log too.
# Needs root and debootstrap (apt install debootstrap).
set -euo pipefail

shell=0
if [ "${1:-}" = "--shell" ]; then shell=1; shift; fi
release=${1:?usage: release-check.sh [--shell] RELEASE [DIR]}
dir=${2:-/var/tmp/pelvor-release-$release}
repo=$(cd "$(dirname "$0")/.." && pwd)
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security

if [ "$(id -u)" -ne 0 ]; then echo "release-check: run as root" >&2; exit 2; fi
command -v debootstrap >/dev/null || { echo "release-check: needs debootstrap" >&2; exit 2; }

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[$i]}" 2>/dev/null || true
  done
}
trap unmount_all EXIT
mount_in() { # what-args... target
  local target=${*: -1}
  mkdir -p "$target"
  mount "$@"
  mounted+=("$target")
}

if [ "$shell" = 0 ]; then
  if [ -e "$dir" ]; then
    echo "release-check: $dir exists; a check starts from a fresh chroot" >&2
    exit 2
  fi
  echo "== debootstrap $release into $dir"
  debootstrap --variant=minbase "$release" "$dir" "$mirror"
  cat >"$dir/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb $security $release-security main
EOF
  # The chroot resolves names as the machine does, and trusts the local
  # certificate authorities the machine trusts (a proxy's, say), which
  # ca-certificates adds to the chroot's bundle when install-deps.sh installs it.
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    mkdir -p "$dir/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
  fi
  git clone -q "$repo" "$dir/root/PelvorLevelsCMYK"
elif [ ! -d "$dir/root/PelvorLevelsCMYK" ]; then
  echo "release-check: no chroot made before in $dir" >&2
  exit 2
fi

mount_in -t proc proc "$dir/proc"
mount_in -t sysfs sys "$dir/sys"
mount_in --bind /dev "$dir/dev"
mount_in -t devpts -o newinstance,ptmxmode=0666 devpts "$dir/dev/pts"
mount_in -t tmpfs -o size=2g shm "$dir/dev/shm"
# /tmp on the disk beside the chroot, not in memory: the tests write frames.
mkdir -p "$dir.tmp" && chmod 1777 "$dir.tmp"
mount_in --bind "$dir.tmp" "$dir/tmp"
# The chroot shares the machine's network namespace, and with it the
# abstract sockets of X displays, while xvfb-run -a looks for a free display
# only among the lock files in the chroot's own /tmp. The displays the
# machine's own xvfb-run takes (from 99 on) are marked taken in the chroot,
# so that a test run on the machine at the same time keeps its displays.
for display in $(seq 99 119); do echo "         0" >"$dir.tmp/.X$display-lock"; done

run_in() {
  chroot "$dir" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

if [ "$shell" = 1 ]; then
  run_in bash -l
  exit
fi

start=$(date +%s)
set +e
run_in bash -c 'cd /root/PelvorLevelsCMYK && time bash scripts/demo.sh' 2>&1 | tee "$dir.log"
demo_rc=${PIPESTATUS[0]}
demo_end=$(date +%s)
test_rc=1
if [ "$demo_rc" = 0 ]; then
  run_in bash -c 'cd /root/PelvorLevelsCMYK && time bash scripts/test.sh' 2>&1 | tee -a "$dir.log"
  test_rc=${PIPESTATUS[0]}
fi
set -e
end=$(date +%s)
echo "release-check $release: demo exit $demo_rc in $((demo_end - start)) s; test exit $test_rc in $((end - demo_end)) s"
[ "$demo_rc" = 0 ] && [ "$test_rc" = 0 ]
