#!/usr/bin/env bash
# Puts the recogniser runtime (sherpa-onnx 1.13.4 and the ONNX Runtime it
# loads) in vendor/sherpa/lib. The npm tarball is checked against its pinned
# sha512 before anything of it is unpacked. Quiet when already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

package=sherpa-onnx-linux-x64
version=1.13.4
integrity="sha512-WZh5NCkGPFHHpYSd78iN4OnmxQeSTGyt9uZskH+im/NFHQ7elQ7B0sLzCMeRpvJxiIKvd9C6WxIJ4hYaxClfsQ=="
libraries=(libsherpa-onnx-c-api.so libonnxruntime.so)
target=vendor/sherpa/lib
stamp="$target/.integrity"

if [[ -f $stamp && $(<"$stamp") == "$integrity" ]]; then
  present=1
  for library in "${libraries[@]}"; do
    [[ -f $target/$library ]] || present=0
  done
  ((present)) && exit 0
fi

if ! command -v npm >/dev/null; then
  echo "fetch-sherpa: npm is needed to fetch $package@$version" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "fetch-sherpa: fetching $package@$version" >&2
tarball=$(cd "$work" && npm pack --silent "$package@$version" 2>"$work/npm.log" | tail -n 1) || {
  cat "$work/npm.log" >&2
  echo "fetch-sherpa: npm could not fetch $package@$version" >&2
  exit 1
}

actual="sha512-$(openssl dgst -sha512 -binary "$work/$tarball" | base64 -w 0)"
if [[ $actual != "$integrity" ]]; then
  echo "fetch-sherpa: $tarball has integrity $actual, expected $integrity; refusing it" >&2
  exit 1
fi

members=()
for library in "${libraries[@]}"; do
  members+=("package/$library")
done
mkdir -p "$work/unpacked"
tar -xzf "$work/$tarball" -C "$work/unpacked" --no-same-owner "${members[@]}"

# Each library is renamed into place, so a reader never sees half a file.
mkdir -p "$target"
for library in "${libraries[@]}"; do
  install -m 0755 "$work/unpacked/package/$library" "$target/.$library.new"
  mv -f "$target/.$library.new" "$target/$library"
done
printf '%s\n' "$integrity" >"$stamp"
echo "fetch-sherpa: installed $package@$version in $target" >&2
