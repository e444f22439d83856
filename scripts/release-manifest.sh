#!/usr/bin/env bash
# Writes the update manifest that the application's updater reads for a
# released Debian package:
#
#   {"version": ..., "notes": ..., "publishedAt": ...,
#    "platforms": {"linux-amd64": {"downloadUrl": ..., "sha256": ..., "size": ...}}}
#
#   scripts/release-manifest.sh --deb FILE --base-url URL [--notes TEXT | --notes-file FILE]
#                               [--published RFC3339] [-o OUT]
#
# The download URL is URL + "/" + the package's file name; upload the package
# there and the manifest as <site>/desktop/latest.json. The notes default to
# the package's changelog entry; publishedAt defaults to now (UTC). OUT is
# replaced atomically; without it the manifest goes to standard output.
set -euo pipefail

die() { echo "release-manifest: $*" >&2; exit 1; }

deb="" base="" notes="" notes_set=0 published="" out=""
while (($#)); do
  case $1 in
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
else
  tmp=$(mktemp "$(dirname "$out")/.manifest.XXXXXX")
  trap 'rm -f "$tmp"' EXIT
  printf '%s\n' "$manifest" >"$tmp"
  chmod 0644 "$tmp"
  mv -f "$tmp" "$out"
fi
