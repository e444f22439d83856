#!/usr/bin/env bash
# Builds (or extends) a signed apt repository from Debian packages:
#
#   scripts/apt-repo.sh --out DIR --signing-key KEY.asc [--url URL] DEB...
#   scripts/apt-repo.sh --export-keyring KEY.asc OUT.gpg
#
# DIR gets the layout apt expects from any static web server:
#
#   pool/main/l/lumaread/<package files>
#   dists/stable/main/binary-amd64/Packages, Packages.gz
#   dists/stable/Release, Release.gpg, InRelease
#   lumaread-archive-keyring.gpg      the public key, as a binary keyring
#   lumaread.sources                  the deb822 entry users (or the package) install
#
# Packages already in the pool stay, so each release adds its package and
# `apt upgrade` finds the newest. KEY.asc is the repository's OpenPGP secret
# key, exported to a file kept outside the repository
# (gpg --export-secret-keys --armor KEYID > KEY.asc); it is imported into a
# throw-away keyring for the signing and never copied into DIR. The URL the
# repository will be served from goes into lumaread.sources (--url, default
# a placeholder to edit).
set -euo pipefail
umask 022

die() { echo "apt-repo: $*" >&2; exit 1; }

out="" key="" url="https://apt.lumaread.app/" suite=stable component=main debs=() keyring_out=""
while (($#)); do
  case $1 in
    --export-keyring) key=${2:-}; keyring_out=${3:-}; shift 3 || shift $# ;;
    --out) out=${2:-}; shift 2 ;;
    --signing-key) key=${2:-}; shift 2 ;;
    --url) url=${2:-}; shift 2 ;;
    --suite) suite=${2:-}; shift 2 ;;
    -*) die "unknown argument $1 (see the header of $0)" ;;
    *) debs+=("$1"); shift ;;
  esac
done
[[ -n $key && -f $key ]] || die "--signing-key KEY.asc is required (an exported OpenPGP secret key)"
command -v gpg >/dev/null || die "gpg is needed (gnupg; scripts/setup.sh installs it)"
gnupg=$(mktemp -d)
trap 'gpgconf --homedir "$gnupg" --kill all >/dev/null 2>&1 || true; rm -rf "$gnupg"' EXIT
export GNUPGHOME=$gnupg
gpg --batch --quiet --import "$key" 2>/dev/null || die "cannot import the signing key $key"
fpr=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" {print $10; exit}')
[[ -n $fpr ]] || die "$key holds no secret key"
if [[ -n $keyring_out ]]; then
  gpg --batch --export "$fpr" >"$keyring_out"
  exit 0
fi

[[ -n $out ]] || die "--out DIR is required"
((${#debs[@]})) || die "no packages given"
command -v apt-ftparchive >/dev/null || die "apt-ftparchive is needed (apt-utils; scripts/setup.sh installs it)"
[[ $suite =~ ^[a-z0-9-]+$ ]] || die "suite must be lower-case letters, digits and '-': $suite"
mkdir -p "$out"
out=$(cd "$out" && pwd)

archs=()
for deb in "${debs[@]}"; do
  [[ -f $deb ]] || die "no package at $deb"
  name=$(dpkg-deb -f "$deb" Package) || die "$deb is not a Debian package"
  arch=$(dpkg-deb -f "$deb" Architecture)
  pool=$out/pool/$component/${name:0:1}/$name
  mkdir -p "$pool"
  cp -f "$deb" "$pool/${name}_$(dpkg-deb -f "$deb" Version)_$arch.deb"
  [[ " ${archs[*]} " == *" $arch "* ]] || archs+=("$arch")
done
# Every architecture already in the pool keeps its index.
while read -r a; do
  [[ -n $a && " ${archs[*]} " != *" $a "* ]] && archs+=("$a")
done < <(find "$out/pool" -name '*.deb' -exec dpkg-deb -f {} Architecture \; | sort -u)

dist=$out/dists/$suite
rm -rf "$dist.new"
for arch in "${archs[@]}"; do
  [[ $arch == all ]] && continue
  bin=$dist.new/$component/binary-$arch
  mkdir -p "$bin"
  (cd "$out" && apt-ftparchive --arch "$arch" packages "pool/$component") >"$bin/Packages"
  gzip -9n <"$bin/Packages" >"$bin/Packages.gz"
done
real_archs=$(printf '%s\n' "${archs[@]}" | grep -vx all | sort | tr '\n' ' ')
apt-ftparchive \
  -o "APT::FTPArchive::Release::Origin=Lumaread" \
  -o "APT::FTPArchive::Release::Label=Lumaread" \
  -o "APT::FTPArchive::Release::Suite=$suite" \
  -o "APT::FTPArchive::Release::Codename=$suite" \
  -o "APT::FTPArchive::Release::Components=$component" \
  -o "APT::FTPArchive::Release::Architectures=${real_archs% }" \
  release "$dist.new" >"$out/Release.tmp"
mv "$out/Release.tmp" "$dist.new/Release"
gpg --batch --yes --local-user "$fpr" --digest-algo SHA512 --clearsign -o "$dist.new/InRelease" "$dist.new/Release"
gpg --batch --yes --local-user "$fpr" --digest-algo SHA512 --detach-sign --armor -o "$dist.new/Release.gpg" "$dist.new/Release"
# The new index replaces the old one in one step.
rm -rf "$dist.old"
[[ -d $dist ]] && mv "$dist" "$dist.old"
mv "$dist.new" "$dist"
rm -rf "$dist.old"

gpg --batch --export "$fpr" >"$out/lumaread-archive-keyring.gpg"
scripts_dir=$(cd "$(dirname "$0")" && pwd)
"$scripts_dir/apt-source.sh" --url "$url" --suite "$suite" --architectures "${real_archs% }" >"$out/lumaread.sources"
echo "$out"
