#!/usr/bin/env bash
# Installs a Glassmere Debian package on a fresh Debian 12 (bookworm) root
# and runs both programs there, to show that the package declares every
# library it needs.
#
#   packaging/check-deb-install.sh build/glassmere_<version>_amd64.deb [ROOT]
#
# ROOT is a folder for the Debian 12 system; an empty or missing one is made
# with debootstrap (minbase), an existing one is used as it is. Without ROOT a
# temporary folder is made and removed afterwards. apt installs the package
# with its Depends only (no Recommends), from the mirror in MIRROR.
#
# Needs root, debootstrap and network access to the mirror; the host's
# /usr/bin/python3 with Pillow and numpy makes the sample picture and checks
# the converted files. This is a manual release check, not a ctest: it
# downloads a few hundred megabytes.
set -euo pipefail

MIRROR=${MIRROR:-http://deb.debian.org/debian}
PYTHON=/usr/bin/python3

fail() { echo "check-deb-install: $*" >&2; exit 1; }

if [ $# -lt 1 ] || [ $# -gt 2 ]; then fail "usage: $0 PACKAGE.deb [ROOT]"; fi
DEB=$(realpath "$1")
[ -f "$DEB" ] || fail "no package file $1"
[ "$(id -u)" -eq 0 ] || fail "must run as root (debootstrap and chroot)"
command -v debootstrap >/dev/null || fail "debootstrap missing (apt-get install debootstrap)"
"$PYTHON" -c 'import PIL, numpy' 2>/dev/null || fail "$PYTHON needs python3-pil and python3-numpy"

if [ $# -eq 2 ]; then
  ROOT=$(realpath -m "$2")
  KEEP_ROOT=1
else
  ROOT=$(mktemp -d /tmp/glassmere-deb12.XXXXXX)
  KEEP_ROOT=0
fi

cleanup() {
  if mountpoint -q "$ROOT/proc"; then umount "$ROOT/proc"; fi
  if [ "$KEEP_ROOT" -eq 0 ]; then rm -rf --one-file-system "$ROOT"; fi
}
trap cleanup EXIT

step() { echo; echo "== $*"; }
# Runs a shell command line inside the Debian 12 root.
in_root() { chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"; }

if [ ! -f "$ROOT/etc/debian_version" ]; then
  step "debootstrap bookworm into $ROOT"
  debootstrap --variant=minbase --arch="$(dpkg-deb -f "$DEB" Architecture)" bookworm "$ROOT" \
    "$MIRROR" >"$ROOT.debootstrap.log" 2>&1 \
    || fail "debootstrap failed, see $ROOT.debootstrap.log"
  rm -f "$ROOT.debootstrap.log"
fi
echo "Debian $(cat "$ROOT/etc/debian_version") in $ROOT"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
mountpoint -q "$ROOT/proc" || mount -t proc proc "$ROOT/proc"

WORK=/tmp/glassmere-check
rm -rf "${ROOT:?}$WORK"
mkdir -p "$ROOT$WORK/out"
cp "$DEB" "$ROOT$WORK/"
PKG=$WORK/$(basename "$DEB")

step "package"
dpkg-deb -f "$DEB" Package Version Depends Recommends

step "apt-get install --no-install-recommends $(basename "$DEB")"
in_root "apt-get update -qq && apt-get install -y -q --no-install-recommends $PKG" \
  >"$ROOT$WORK/apt.log" 2>&1 || { tail -n 30 "$ROOT$WORK/apt.log"; fail "apt-get install failed"; }
grep -E 'newly installed' "$ROOT$WORK/apt.log"
in_root "dpkg-query -W -f='\${Status} \${Version}\n' glassmere" | grep -q '^install ok installed' \
  || fail "glassmere is not installed"

step "libraries"
# The two programs, and the platform plugins Qt loads at run time (not
# linked, so dpkg-shlibdeps cannot see them).
platforms=$(cd "$ROOT" && echo usr/lib/*/qt6/plugins/platforms)
for lib in /usr/bin/glassmere /usr/bin/glassmere-cli \
           "/$platforms/libqxcb.so" "/$platforms/libqoffscreen.so"; do
  [ -e "$ROOT$lib" ] || fail "$lib missing"
  if in_root "ldd $lib" | grep 'not found'; then fail "$lib: libraries not found"; fi
  echo "$lib: $(in_root "ldd $lib" | grep -c '=>') libraries, none missing"
done

step "glassmere-cli"
in_root "glassmere-cli --version"
in_root "glassmere-cli formats"

# A 39x41 picture (odd sizes force row padding) on a white background with a
# red square and a blue frame; once in colour and once with a palette.
"$PYTHON" - "$ROOT$WORK" <<'EOF'
import sys
from PIL import Image, ImageDraw
im = Image.new('RGB', (39, 41), (255, 255, 255))
draw = ImageDraw.Draw(im)
draw.rectangle((8, 9, 28, 30), fill=(200, 30, 40))
draw.rectangle((0, 0, 38, 40), outline=(20, 40, 220))
im.save(f'{sys.argv[1]}/sample.png')
im.convert('P', palette=Image.ADAPTIVE, colors=4).save(f'{sys.argv[1]}/sample-palette.png')
EOF
for src in sample sample-palette; do
  for ext in png gif; do
    in_root "cd $WORK && glassmere-cli convert $src.png out/$src.$ext --transparent 255,255,255 --verify" \
      || fail "conversion of $src.png to $ext failed"
  done
done
in_root "cd $WORK && glassmere-cli convert - - --from png --to png --transparent 255,255,255 \
  <sample.png >out/pipe.png" || fail "conversion through a pipe failed"

"$PYTHON" - "$ROOT$WORK" <<'EOF'
import sys
import numpy as np
from PIL import Image
work = sys.argv[1]
failed = False
for src in ('sample', 'sample-palette'):
    rgb = np.asarray(Image.open(f'{work}/{src}.png').convert('RGB'))
    white = (rgb == 255).all(axis=2)
    outs = [f'{src}.png', f'{src}.gif'] + (['pipe.png'] if src == 'sample' else [])
    for name in outs:
        out = Image.open(f'{work}/out/{name}')
        rgba = np.asarray(out.convert('RGBA'))
        clear = rgba[..., 3] == 0
        ok = (clear == white).all() and (rgba[..., 3][~white] == 255).all() \
            and (rgba[..., :3][~white] == rgb[~white]).all()
        print(f'{name}: {out.format} {out.mode} {out.size[0]}x{out.size[1]}, '
              f'{clear.sum()} of {white.sum()} white pixels transparent, '
              f'others unchanged: {ok}')
        failed |= not ok
sys.exit(1 if failed else 0)
EOF

step "glassmere (offscreen)"
# The program has no command-line options; it opens the file named and runs
# until closed. Still running after a few seconds means it started.
set +e
in_root "cd $WORK && mkdir -m 700 -p runtime && XDG_RUNTIME_DIR=$WORK/runtime \
  QT_QPA_PLATFORM=offscreen timeout 5 glassmere out/sample.png" \
  >"$ROOT$WORK/gui.log" 2>&1
rc=$?
set -e
grep -v 'propagateSizeHints' "$ROOT$WORK/gui.log" || true
[ "$rc" -eq 124 ] || fail "glassmere exited early with status $rc"
echo "glassmere ran for 5 s with out/sample.png open"

step "apt-get remove glassmere"
in_root "apt-get remove -y -q glassmere" >>"$ROOT$WORK/apt.log" 2>&1 || fail "apt-get remove failed"
for program in /usr/bin/glassmere /usr/bin/glassmere-cli; do
  [ ! -e "$ROOT$program" ] || fail "$program left behind after removal"
done
echo "removed; both programs gone"

step "all checks passed"
