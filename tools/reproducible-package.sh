#!/usr/bin/env bash
# Builds the Debian packages (dpkg-buildpackage: the source package, mctest and mctest-dbgsym)
# twice from the clone's tracked files, the two builds differing in what must not show in a
# package: the clone's folder, the time of the build, the umask (0022, 0002), the time zone, the
# locale, and whether the core tests ran (the second build's DEB_BUILD_OPTIONS and
# DEB_BUILD_PROFILES say nocheck). The .debs of the two must be the same byte for byte. The first build's files (.dsc,
# .tar.xz, .debs, .buildinfo, .changes) are left in OUTDIR. Needs the build dependencies
# (`apt-get build-dep ./`); JOBS sets the parallel jobs of each build (all cores by default).
#
#   tools/reproducible-package.sh OUTDIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mctest-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Russian where the system has it, else the plain POSIX locale: either way not the first's.
other_locale=POSIX
locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8' && other_locale=ru_RU.UTF-8

# The clone's tracked files; in a copy without git, every file but the build folders'.
source_files() {
  if command -v git >/dev/null && git -C "$repo" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$repo" ls-files -z
  else
    (cd "$repo" && find . \( -name 'build*' -o -name 'obj-*' -o -name .git \) -prune \
      -o \! -type d -print0)
  fi
}

# One build in FOLDER (the clone's tracked files copied there) under UMASK, TZ, LC_ALL and the
# build options CHECK (check or nocheck); its files go to FOLDER/.. as dpkg-buildpackage puts them.
# SOURCE_DATE_EPOCH comes from debian/changelog, as it does on Debian's builders.
build() {
  local folder=$1 mask=$2 zone=$3 locale=$4 check=$5
  mkdir -p "$folder"
  source_files | tar -C "$repo" --null -T - -cf - | tar -C "$folder" -xf -
  echo "building in $folder: umask $mask, TZ=$zone, LC_ALL=$locale, $check, at $(date -u +%T) UTC"
  local options=()
  [ "$check" = check ] || options=(DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck)
  (
    umask "$mask"
    cd "$folder"
    env -u SOURCE_DATE_EPOCH -u DEB_BUILD_OPTIONS -u DEB_BUILD_PROFILES TZ="$zone" \
      LC_ALL="$locale" "${options[@]}" \
      dpkg-buildpackage -us -uc -J"${JOBS:-$(nproc)}" >"$folder.log" 2>&1
  ) || {
    tail -n 60 "$folder.log"
    echo "$0: dpkg-buildpackage failed in $folder" >&2
    exit 1
  }
}

build "$work/first/mctest" 0022 UTC0 C.UTF-8 check
# A deeper folder of another name, a later start, a zone 14 hours east, and no tests.
build "$work/second/a-longer-folder-name/mctest-1.0" 0002 XYZ-14 "$other_locale" nocheck

# The first build ran the core tests (dh_auto_test), the second none.
summary='^[0-9]+% tests passed, 0 tests failed out of [1-9][0-9]*$'
grep -E "$summary" "$work/first/mctest.log" || {
  echo "$0: the first build did not pass its core tests" >&2
  exit 1
}
if grep -Eq 'tests passed|tests failed' "$work/second/a-longer-folder-name/mctest-1.0.log"; then
  echo "$0: the build with nocheck ran tests" >&2
  exit 1
fi

status=0
for deb in "$work"/first/*.deb; do
  name=$(basename "$deb")
  twin=$work/second/a-longer-folder-name/$name
  if cmp -s "$deb" "$twin"; then
    echo "same: $name ($(stat -c %s "$deb") bytes, sha256 $(sha256sum <"$deb" | cut -c1-16)...)"
    continue
  fi
  status=1
  echo "DIFFERENT: $name" >&2
  if command -v diffoscope >/dev/null; then
    diffoscope "$deb" "$twin" | head -n 100 >&2 || true
  else
    diff <(dpkg-deb --contents "$deb") <(dpkg-deb --contents "$twin") >&2 || true
  fi
done
[ -n "$(ls "$work"/first/*.deb 2>/dev/null)" ] || { echo "$0: no .deb was built" >&2; exit 1; }
find "$work/first" -maxdepth 1 -type f -name 'mctest*' -exec cp -t "$out" {} +
exit "$status"
