#!/usr/bin/env bash
# The Debian package as a person gets it: scripts/package builds it; it holds
# the program, the thumbnail maker beside it, the desktop entry, the icons and
# the AppStream description, each valid; apt can install it; and unpacked into
# a folder of its own, the program starts in its real window and makes a
# thumbnail (installed.test.mjs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

start=$SECONDS
deb="$(scripts/package | grep '\.deb$')"
echo "package: $deb (built in $((SECONDS - start)) s)"

fail() {
  echo "package check: $*" >&2
  exit 1
}

id="$(node -p "require('./config/app.json').identifier")"
version="$(node -p "require('./config/app.json').version")"
name="$(node -p "require('./config/app.json').packageName")"
[ "$(basename "$deb")" = "${name}_${version}_$(dpkg --print-architecture).deb" ] || fail "unexpected name $deb"

[ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "the package is not named $name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package names no maintainer"
# The libraries the program links to, found by dpkg-shlibdeps.
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4\.1-0' || fail "the dependencies lack WebKitGTK"

listing="$(dpkg-deb -c "$deb")"
for f in usr/bin/sweepkin "usr/lib/$name/sweepkin" "usr/lib/$name/sweepkin-thumb" \
  "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml" \
  "usr/share/icons/hicolor/32x32/apps/$id.png" "usr/share/icons/hicolor/128x128/apps/$id.png" \
  "usr/share/icons/hicolor/256x256/apps/$id.png"; do
  grep -q " \./$f\( -> .*\)\?$" <<<"$listing" || fail "the package lacks /$f"
done

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
# The installed programs carry none of the switches the tests drive: each is
# read from a variable named SWEEPKIN_TEST_..., whose name a program reading it
# holds.
for f in "usr/lib/$name/sweepkin" "usr/lib/$name/sweepkin-thumb"; do
  switches="$(grep -aoE 'SWEEPKIN_TEST_[A-Z0-9_]+' "$unpacked/$f" | sort -u | tr '\n' ' ' || true)"
  [ -z "$switches" ] || fail "/$f reads test switches: $switches"
done
for size in 32 128 256; do
  got="$(identify -format '%wx%h' "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")"
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
# What the package, the menu entry and the software centre say the app is:
# the Linux description, and nothing that names another system.
description="$(node -p "require('./config/app.json').bundle.linux.description")"
summary="${description#* — }"
summary="${summary% for *}"
said_deb="$(dpkg-deb -f "$deb" Description | sed -n 1p)"
said_desktop="$(sed -n 's/^Comment=//p' "$unpacked/usr/share/applications/$id.desktop")"
said_metainfo="$(sed -n 's:.*<summary>\(.*\)</summary>.*:\1:p' "$unpacked/usr/share/metainfo/$id.metainfo.xml")"
[ "$said_deb" = "$description" ] || fail "the package's description reads \"$said_deb\", not \"$description\""
[ "$said_desktop" = "$summary" ] || fail "the desktop entry's comment reads \"$said_desktop\", not \"$summary\""
[ "$said_metainfo" = "$summary" ] || fail "the AppStream summary reads \"$said_metainfo\", not \"$summary\""
for said in "$description" "$(dpkg-deb -f "$deb" Description)" "$(cat "$unpacked/usr/share/metainfo/$id.metainfo.xml")"; do
  ! grep -qiE '\b(mac|macos|windows)\b' <<<"$said" || fail "the package's description names another system: $said"
done
desktop-file-validate "$unpacked/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/$id.metainfo.xml"
apt-get install --simulate "$deb" >/dev/null

SWEEPKIN_INSTALLED_ROOT="$unpacked" SWEEPKIN_E2E_ARTIFACTS="$root/build-package/artifacts" \
  SWEEPKIN_TEST_SCRATCH="$root/build-package/test-scratch" \
  node --test --test-reporter=tap tests/package/installed.test.mjs
