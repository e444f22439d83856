#!/usr/bin/env bash
# The release script's manifest: exact shape, digest and size of the package,
# notes from the changelog entry (JSON-escaped), and its refusals.
set -euo pipefail
src=${LUMAREAD_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
script=$src/scripts/release-manifest.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# A small package with a changelog whose entry has quotes, a backslash and
# several lines, followed by an older entry that must not leak into the notes.
root=$tmp/root
mkdir -p "$root/DEBIAN" "$root/usr/share/doc/lumaread"
printf 'Package: lumaread\nVersion: 2.3.4\nArchitecture: amd64\nMaintainer: T <t@example.org>\nDescription: t\n' \
  >"$root/DEBIAN/control"
cat <<'CL' | gzip -9n >"$root/usr/share/doc/lumaread/changelog.gz"
lumaread (2.3.4) unstable; urgency=medium

  * Player: "quoted" words and a back\slash.
  * Second line.

 -- T <t@example.org>  Mon, 07 Dec 2026 10:00:00 +0000

lumaread (2.3.3) unstable; urgency=medium

  * Older entry.

 -- T <t@example.org>  Mon, 30 Nov 2026 10:00:00 +0000
CL
deb=$tmp/lumaread_2.3.4_amd64.deb
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null

key=$tmp/release.pem
openssl genpkey -algorithm ed25519 -out "$key" 2>/dev/null
out=$tmp/latest.json
"$script" --deb "$deb" --base-url https://downloads.example.org/desktop/ --published 2026-12-07T10:00:00Z \
  --sign-key "$key" -o "$out"
jq -e . "$out" >/dev/null || fail "output is not JSON"

# The signature line: the key id of the public key, and an Ed25519 signature
# of the manifest's exact bytes that OpenSSL accepts.
pub_hex=$("$script" --public-key "$key")
[[ $pub_hex =~ ^[0-9a-f]{64}$ ]] || fail "--public-key printed '$pub_hex'"
read -r alg key_id sig_hex <"$out.sig" || true
[[ $alg == ed25519 ]] || fail "signature algorithm '$alg'"
unhex() { perl -e 'print pack("H*", $ARGV[0])' "$1"; }
[[ $key_id == $(unhex "$pub_hex" | sha256sum | cut -c1-16) ]] || fail "key id $key_id"
unhex "$sig_hex" >"$tmp/sig.bin"
openssl pkey -in "$key" -pubout -out "$tmp/pub.pem"
openssl pkeyutl -verify -pubin -inkey "$tmp/pub.pem" -rawin -in "$out" -sigfile "$tmp/sig.bin" >/dev/null ||
  fail "OpenSSL rejects the manifest's signature"
printf ' ' >>"$out"
if openssl pkeyutl -verify -pubin -inkey "$tmp/pub.pem" -rawin -in "$out" -sigfile "$tmp/sig.bin" >/dev/null 2>&1; then
  fail "the signature also holds for changed content"
fi
"$script" --deb "$deb" --base-url https://downloads.example.org/desktop/ --published 2026-12-07T10:00:00Z \
  --sign-key "$key" -o "$out"

check() { # jq filter, expected value
  local got
  got=$(jq -r "$1" "$out")
  [[ $got == "$2" ]] || fail "$1: got '$got', want '$2'"
}
check 'keys_unsorted | join(",")' 'version,notes,publishedAt,platforms'
check '.platforms | keys | join(",")' 'linux-amd64'
check '.platforms["linux-amd64"] | keys_unsorted | join(",")' 'downloadUrl,sha256,size'
check '.version' '2.3.4'
check '.publishedAt' '2026-12-07T10:00:00Z'
check '.platforms["linux-amd64"].downloadUrl' 'https://downloads.example.org/desktop/lumaread_2.3.4_amd64.deb'
check '.platforms["linux-amd64"].sha256' "$(sha256sum "$deb" | cut -d' ' -f1)"
check '.platforms["linux-amd64"].size | type' 'number'
check '.platforms["linux-amd64"].size' "$(stat -c %s "$deb")"
check '.notes' $'* Player: "quoted" words and a back\\slash.\n* Second line.'

# Explicit notes win; the default time is RFC 3339 UTC and parses.
"$script" --deb "$deb" --base-url http://127.0.0.1:8080 --notes 'Fixes.' -o "$out"
check '.notes' 'Fixes.'
check '.platforms["linux-amd64"].downloadUrl' 'http://127.0.0.1:8080/lumaread_2.3.4_amd64.deb'
published=$(jq -r .publishedAt "$out")
[[ $published =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] && date -d "$published" >/dev/null ||
  fail "default publishedAt '$published' is not RFC 3339 UTC"

# Refusals leave an existing manifest untouched.
before=$(sha256sum "$out")
refuse() { # description, arguments...
  local what=$1
  shift
  if "$script" "$@" -o "$out" 2>/dev/null; then fail "accepted: $what"; fi
}
refuse "plain HTTP to a public host" --deb "$deb" --base-url http://downloads.example.org
refuse "a URL without a host" --deb "$deb" --base-url https://
refuse "a publication time that is not RFC 3339" --deb "$deb" --base-url https://d.example.org --published "7 Dec 2026"
refuse "a missing package" --deb "$tmp/none.deb" --base-url https://d.example.org
printf 'not a key' >"$tmp/bad.pem"
refuse "a signing key that is not Ed25519" --deb "$deb" --base-url https://d.example.org --sign-key "$tmp/bad.pem"
printf 'not a package' >"$tmp/bogus.deb"
refuse "a file that is not a package" --deb "$tmp/bogus.deb" --base-url https://d.example.org
[[ $(sha256sum "$out") == "$before" ]] || fail "a refused run changed the manifest"
[[ -z $(find "$tmp" -name '.manifest.*') ]] || fail "a temporary manifest was left behind"

if ((fails)); then
  echo "$fails check(s) failed" >&2
  exit 1
fi
echo "release manifest: all checks passed"
