#!/usr/bin/env bash
# The apt repository that `make apt-repo` builds (scripts/apt-repo.sh): its
# signed indexes, a package installed from it into a throw-away root with
# apt's own Dir options, the source entry and keyring that package brings,
# and an upgrade through the repository once a newer release is added. A
# repository signed with another key is refused.
#
# The packages are small stand-ins laid out like the one `make apt-repo`
# builds (scripts/package-deb.sh with APT_REPO_URL and APT_KEYRING).
set -euo pipefail
src=${LUMAREAD_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing into a throw-away root needs root"
  exit 77
fi
tmp=$(mktemp -d)
cleanup() {
  for home in "$tmp"/gnupg*; do gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fails=0
host_entry=$([[ -e /etc/apt/sources.list.d/lumaread.sources ]] && echo yes || true)
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# The repository's key, kept in a file as a release machine would.
new_key() { # home, out.asc
  mkdir -m 0700 "$1"
  GNUPGHOME=$1 gpg --batch --quiet --passphrase '' --quick-gen-key 'Lumaread test <t@example.org>' ed25519 sign never
  GNUPGHOME=$1 gpg --batch --export-secret-keys --armor >"$2"
}
new_key "$tmp/gnupg" "$tmp/signing.asc"

repo=$tmp/repo
url=file://$repo/
"$src/scripts/apt-repo.sh" --export-keyring "$tmp/signing.asc" "$tmp/keyring.gpg"

package() { # version -> path of the package
  local v=$1 root=$tmp/pkg-$1
  mkdir -p "$root/DEBIAN" "$root/usr/share/lumaread/apt" "$root/usr/share/keyrings"
  printf 'Package: lumaread\nVersion: %s\nArchitecture: amd64\nMaintainer: T <t@example.org>\nDescription: t\n' "$v" \
    >"$root/DEBIAN/control"
  install -m 0755 "$src/packaging/debian/postinst.apt" "$root/DEBIAN/postinst"
  install -m 0755 "$src/packaging/debian/postrm.apt" "$root/DEBIAN/postrm"
  echo "$v" >"$root/usr/share/lumaread/version"
  install -m 0644 "$tmp/keyring.gpg" "$root/usr/share/keyrings/lumaread-archive-keyring.gpg"
  "$src/scripts/apt-source.sh" --url "$url" >"$root/usr/share/lumaread/apt/lumaread.sources"
  dpkg-deb --root-owner-group -Znone --build "$root" "$tmp/lumaread_${v}_amd64.deb" >/dev/null
  echo "$tmp/lumaread_${v}_amd64.deb"
}

"$src/scripts/apt-repo.sh" --out "$repo" --url "$url" --signing-key "$tmp/signing.asc" "$(package 1.0.0)" >/dev/null
for f in dists/stable/InRelease dists/stable/Release dists/stable/Release.gpg dists/stable/main/binary-amd64/Packages \
  dists/stable/main/binary-amd64/Packages.gz lumaread-archive-keyring.gpg lumaread.sources \
  pool/main/l/lumaread/lumaread_1.0.0_amd64.deb; do
  [[ -s $repo/$f ]] || fail "repository lacks $f"
done
gpgv --keyring "$repo/lumaread-archive-keyring.gpg" "$repo/dists/stable/InRelease" 2>/dev/null ||
  fail "InRelease does not verify with the published keyring"
if find "$repo" -name '*.asc' -o -name 'secring*' -o -name 'private-keys*' | grep -q .; then
  fail "the secret key reached the repository"
fi
grep -qx "URIs: $url" "$repo/lumaread.sources" || fail "lumaread.sources does not name the repository"

# A throw-away system: apt and dpkg work inside it through their Dir options.
root=$tmp/root
mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers} "$root"/var/lib/apt/lists/partial \
  "$root"/var/cache/apt/archives/partial "$root"/etc/apt/{sources.list.d,preferences.d,trusted.gpg.d,apt.conf.d} \
  "$root"/var/log/apt "$root"/usr/bin "$root"/usr/sbin
touch "$root/var/lib/dpkg/status"
# dpkg looks for the programs it runs inside the root.
for p in sh ldconfig start-stop-daemon; do
  target=$(command -v "$p" || true)
  [[ -n $target ]] && ln -sf "$target" "$root/usr/sbin/$p"
done
apt_get() {
  apt-get -qq -o "Dir=$root" -o "Dir::State::status=$root/var/lib/dpkg/status" \
    -o "Dir::Etc::SourceList=$root/etc/apt/sources.list" -o "Dir::Etc::SourceParts=$root/etc/apt/sources.list.d" \
    -o "Dir::Etc::Parts=$root/etc/apt/apt.conf.d" -o "Dir::Etc::Preferences=$root/etc/apt/preferences" \
    -o "Dir::Etc::PreferencesParts=$root/etc/apt/preferences.d" -o "Dir::Etc::TrustedParts=$root/etc/apt/trusted.gpg.d" \
    -o "Dir::Log=$root/var/log/apt" -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1" \
    -o "DPkg::Options::=--root=$root" -o "DPkg::Options::=--force-script-chrootless" \
    -o "DPkg::Options::=--log=$root/var/log/dpkg.log" -o "APT::Get::AllowUnauthenticated=false" "$@"
}
installed_version() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' lumaread 2>/dev/null || true; }

# First installation, the way the README tells users: keyring and source entry, then apt.
install -D -m 0644 "$repo/lumaread-archive-keyring.gpg" "$tmp/bootstrap/lumaread-archive-keyring.gpg"
sed "s|^Signed-By: .*|Signed-By: $tmp/bootstrap/lumaread-archive-keyring.gpg|" "$repo/lumaread.sources" \
  >"$root/etc/apt/sources.list.d/bootstrap.sources"
if apt_get update >"$tmp/update.log" 2>&1 && apt_get install -y lumaread >"$tmp/install.log" 2>&1; then
  [[ $(installed_version) == 1.0.0 ]] || fail "installed version is '$(installed_version)', want 1.0.0"
else
  cat "$tmp/update.log" "$tmp/install.log" >&2
  fail "apt-get cannot install lumaread from the repository"
fi
# The package brought its keyring, and its first installation the source
# entry (inside the throw-away root: the scripts honour DPKG_ROOT).
entry=$root/etc/apt/sources.list.d/lumaread.sources
[[ -f $entry && -f $root/usr/share/keyrings/lumaread-archive-keyring.gpg ]] ||
  fail "the package did not install its source entry and keyring"
[[ -n $host_entry || ! -e /etc/apt/sources.list.d/lumaread.sources ]] ||
  fail "the package's script wrote outside the throw-away root"
grep -qx 'Signed-By: /usr/share/keyrings/lumaread-archive-keyring.gpg' "$entry" || fail "the source entry is not signed-by the keyring"
cmp -s "$root/usr/share/keyrings/lumaread-archive-keyring.gpg" "$repo/lumaread-archive-keyring.gpg" ||
  fail "the package's keyring is not the repository's"

# A new release in the repository; apt upgrades through the package's own
# entry (its keyring path read inside the throw-away root).
rm "$root/etc/apt/sources.list.d/bootstrap.sources"
sed -i "s|^Signed-By: /|Signed-By: $root/|" "$entry"
"$src/scripts/apt-repo.sh" --out "$repo" --url "$url" --signing-key "$tmp/signing.asc" "$(package 1.1.0)" >/dev/null
grep -q '^Version: 1.0.0$' "$repo/dists/stable/main/binary-amd64/Packages" || fail "the older release left the index"
if apt_get update >"$tmp/update.log" 2>&1 && apt_get upgrade -y >"$tmp/upgrade.log" 2>&1; then
  [[ $(installed_version) == 1.1.0 ]] || fail "after the upgrade the version is '$(installed_version)', want 1.1.0"
  [[ $(cat "$root/usr/share/lumaread/version") == 1.1.0 ]] || fail "the upgrade did not replace the files"
else
  cat "$tmp/update.log" "$tmp/upgrade.log" >&2
  fail "apt-get cannot upgrade lumaread through the repository"
fi

# The same repository re-signed with a key the system does not trust is refused.
new_key "$tmp/gnupg-other" "$tmp/other.asc"
"$src/scripts/apt-repo.sh" --out "$repo" --url "$url" --signing-key "$tmp/other.asc" "$(package 1.2.0)" >/dev/null
if apt_get update >"$tmp/update.log" 2>&1 && grep -q 'Version: 1.2.0' "$root"/var/lib/apt/lists/*Packages 2>/dev/null; then
  fail "apt accepted a repository signed with another key"
fi

# Purging removes the entry the first installation added.
if apt_get purge -y lumaread >"$tmp/purge.log" 2>&1; then
  [[ ! -e $entry ]] || fail "purging left the source entry"
else
  cat "$tmp/purge.log" >&2
  fail "apt-get cannot purge lumaread"
fi

if ((fails)); then
  echo "$fails apt repository check(s) failed" >&2
  exit 1
fi
echo "apt repository: all checks passed"
