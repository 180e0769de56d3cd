#!/usr/bin/env bash
# Puts the bootstrap-icons font (npm package bootstrap-icons 1.13.2) in
# vendor/icons, where the settings program's build embeds it. The npm tarball
# is checked against its pinned sha512 before anything of it is unpacked.
# Quiet when already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

package=bootstrap-icons
version=1.13.2
integrity="sha512-fAU1Ly3dH7hwRg+CB8EZ0Vl0fF80zgXHeUVJyfUOKzoURr+TbwISbCW5tKUoQLERaWYG2emTCybcPbD96hdD1A=="
font=bootstrap-icons.woff
target=vendor/icons
stamp="$target/.integrity"

if [[ -f $stamp && $(<"$stamp") == "$integrity" && -f $target/$font ]]; then
  exit 0
fi

if ! command -v npm >/dev/null; then
  echo "fetch-icons: npm is needed to fetch $package@$version" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "fetch-icons: fetching $package@$version" >&2
tarball=$(cd "$work" && npm pack --silent "$package@$version" 2>"$work/npm.log" | tail -n 1) || {
  cat "$work/npm.log" >&2
  echo "fetch-icons: npm could not fetch $package@$version" >&2
  exit 1
}

actual="sha512-$(openssl dgst -sha512 -binary "$work/$tarball" | base64 -w 0)"
if [[ $actual != "$integrity" ]]; then
  echo "fetch-icons: $tarball has integrity $actual, expected $integrity; refusing it" >&2
  exit 1
fi

mkdir -p "$work/unpacked"
tar -xzf "$work/$tarball" -C "$work/unpacked" --no-same-owner "package/font/fonts/$font" package/LICENSE

mkdir -p "$target"
install -m 0644 "$work/unpacked/package/LICENSE" "$target/LICENSE"
install -m 0644 "$work/unpacked/package/font/fonts/$font" "$target/.$font.new"
mv -f "$target/.$font.new" "$target/$font"
printf '%s\n' "$integrity" >"$stamp"
echo "fetch-icons: installed $package@$version in $target" >&2
