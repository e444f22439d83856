#!/usr/bin/env bash
# Writes the update manifest that the application's updater reads for a
# released Debian package:
#
#   {"version": ..., "notes": ..., "publishedAt": ...,
#    "platforms": {"linux-amd64": {"downloadUrl": ..., "sha256": ..., "size": ...}}}
#
#   scripts/release-manifest.sh --deb FILE --base-url URL --sign-key KEY -o OUT
#                               [--notes TEXT | --notes-file FILE] [--published RFC3339]
#   scripts/release-manifest.sh --public-key KEY
#
# The download URL is URL + "/" + the package's file name; upload the package
# there, the manifest as <site>/desktop/latest.json and its signature OUT.sig
# beside it as latest.json.sig. The notes default to the package's changelog
# entry; publishedAt defaults to now (UTC). OUT and OUT.sig are replaced
# atomically.
#
# Signing: KEY is an Ed25519 private key in PEM form, kept outside the
# repository (make one with `openssl genpkey -algorithm ed25519 -out KEY`).
# The signature file is one line, "ed25519 <key id> <signature hex>", over the
# manifest's exact bytes; the key id is the first 16 hex digits of the SHA-256
# of the raw public key. `--public-key KEY` prints the raw public key in hex:
# the value of the build option LUMAREAD_UPDATE_PUBLIC_KEY (make deb
# UPDATE_PUBLIC_KEY=...) and of the setting app.update_public_key.
# Without --sign-key the manifest goes to standard output unsigned (the
# application refuses it; useful only for inspection).
set -euo pipefail

die() { echo "release-manifest: $*" >&2; exit 1; }

hex() { od -An -v -tx1 | tr -d ' \n'; }
raw_public_key() { openssl pkey -in "$1" -pubout -outform DER | tail -c 32; }
check_key() {
  [[ -f $1 ]] || die "no key file $1"
  openssl pkey -in "$1" -noout -text 2>/dev/null | grep -q '^ED25519 Private-Key' ||
    die "$1 is not an Ed25519 private key (openssl genpkey -algorithm ed25519 -out FILE)"
}

deb="" base="" notes="" notes_set=0 published="" out="" key=""
while (($#)); do
  case $1 in
    --public-key) check_key "${2:-}"; raw_public_key "$2" | hex; echo; exit 0 ;;
    --sign-key) key=${2:-}; shift 2 ;;
    --deb) deb=${2:-}; shift 2 ;;
    --base-url) base=${2:-}; shift 2 ;;
    --notes) notes=${2-}; notes_set=1; shift 2 ;;
    --notes-file) [[ -f ${2:-} ]] || die "no notes file ${2:-}"; notes=$(cat "$2"); notes_set=1; shift 2 ;;
    --published) published=${2:-}; shift 2 ;;
    -o) out=${2:-}; shift 2 ;;
    *) die "unknown argument $1 (see the header of $0)" ;;
  esac
done
[[ -n $deb ]] || die "--deb FILE is required"
[[ -f $deb ]] || die "no package at $deb"
[[ -n $base ]] || die "--base-url URL is required"
command -v jq >/dev/null || die "jq is needed (scripts/setup.sh installs it)"
if [[ -n $key ]]; then
  check_key "$key"
  [[ -n $out ]] || die "signing needs -o OUT (the signature goes to OUT.sig)"
fi

# The updater accepts only HTTPS, and plain HTTP to this machine for tests.
base=${base%/}
if [[ ! $base =~ ^https://[^/?#[:space:]]+(/[^?#[:space:]]*)?$ &&
      ! $base =~ ^http://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?(/[^?#[:space:]]*)?$ ]]; then
  die "the base URL must be https:// (or http:// to 127.0.0.1, localhost or [::1]): $base"
fi

package=$(dpkg-deb -f "$deb" Package) || die "$deb is not a Debian package"
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[[ $package == lumaread ]] || die "$deb is the package $package, not lumaread"
[[ $arch == amd64 ]] || die "$deb is for $arch; the manifest entry is linux-amd64"
[[ -n $version ]] || die "$deb has no version"

if ((!notes_set)); then
  # The changelog entry of this version, without its header and trailer lines.
  changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/lumaread/changelog.gz 2>/dev/null | gzip -dc) ||
    die "$deb carries no changelog; pass --notes"
  notes=$(printf '%s\n' "$changelog" |
    awk -v v="$version" 'NR == 1 && index($0, "(" v ")") == 0 {exit} NR > 1 && /^ -- / {exit} NR > 1 {print}' |
    sed -e 's/^  //' | sed -e '/./,$!d' -e :a -e '/^\n*$/{$d;N;ba' -e '}')
fi

if [[ -z $published ]]; then
  published=$(date -u +%Y-%m-%dT%H:%M:%SZ)
fi
if [[ ! $published =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})$ ]] ||
   ! date -d "$published" >/dev/null 2>&1; then
  die "publishedAt must be an RFC 3339 time such as 2026-01-31T12:00:00Z: $published"
fi

sha=$(sha256sum "$deb" | cut -d' ' -f1)
size=$(stat -c %s "$deb")
url="$base/$(basename "$deb")"

manifest=$(jq -n --arg version "$version" --arg notes "$notes" --arg published "$published" \
  --arg url "$url" --arg sha "$sha" --argjson size "$size" \
  '{version: $version, notes: $notes, publishedAt: $published,
    platforms: {"linux-amd64": {downloadUrl: $url, sha256: $sha, size: $size}}}')

if [[ -z $out ]]; then
  printf '%s\n' "$manifest"
  exit 0
fi
dir=$(dirname "$out")
tmp=$(mktemp "$dir/.manifest.XXXXXX")
tmp_sig=$(mktemp "$dir/.manifest.XXXXXX")
trap 'rm -f "$tmp" "$tmp_sig"' EXIT
printf '%s\n' "$manifest" >"$tmp"
if [[ -n $key ]]; then
  key_id=$(raw_public_key "$key" | sha256sum | cut -c1-16)
  signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$tmp" | hex)
  [[ ${#signature} == 128 ]] || die "signing failed"
  printf 'ed25519 %s %s\n' "$key_id" "$signature" >"$tmp_sig"
  chmod 0644 "$tmp_sig"
fi
chmod 0644 "$tmp"
# Between the two renames a reader may see a mismatched pair; the application
# refuses it and the next check finds both new.
if [[ -n $key ]]; then mv -f "$tmp_sig" "$out.sig"; fi
mv -f "$tmp" "$out"
