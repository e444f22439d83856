#!/usr/bin/env bash
# Builds the Debian package lumaread_<version>_amd64.deb from a release build.
#
#   scripts/package-deb.sh BUILD_DIR [OUT_DIR]
#
# With APT_REPO_URL and APT_KEYRING set (make apt-repo), the package is the
# one for the apt repository: it installs the repository's keyring, and its
# first installation adds the deb822 source (packaging/debian/postinst.apt;
# Debian packages may not ship files in sources.list.d themselves), so
# `apt upgrade` updates it; the application then leaves updates to apt.
#
# BUILD_DIR holds the release executable (src/app/lumaread); the speech
# program is the portable whisper-cli build (scripts/whisper.sh build portable),
# so the package runs on any amd64 machine. OUT_DIR defaults to BUILD_DIR.
# Prints the package's path.
#
# Layout: the executable and its whisper folder live in /usr/lib/lumaread (the
# application finds whisper/ beside its real path), /usr/bin/lumaread links to it.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

build=${1:?usage: package-deb.sh BUILD_DIR [OUT_DIR]}
out_dir=${2:-$build}
exe=$build/src/app/lumaread
[[ -x $exe ]] || { echo "package: $exe is missing; build the release target lumaread first" >&2; exit 1; }

version=$(sed -n 's/^project(lumaread VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
if [[ $changelog_version != "$version" ]]; then
  echo "package: packaging/debian/changelog is at $changelog_version but the application is $version;" \
    "add a changelog entry for $version" >&2
  exit 1
fi
# Timestamps inside the package come from the changelog, so rebuilding the
# same sources gives the same package.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)
export SOURCE_DATE_EPOCH

scripts/whisper.sh build portable
whisper_dir=$(scripts/whisper.sh dir portable)

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
work=$(mktemp -d "$out_dir/.deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps wants a source tree: debian/control, with the package root
# under debian/<package> so that libraries shipped in it count as our own.
root=$work/debian/lumaread
lib=$root/usr/lib/lumaread
doc=$root/usr/share/doc/lumaread

install -D -m 0755 "$exe" "$lib/lumaread"
strip --remove-section=.comment --remove-section=.note "$lib/lumaread"
mkdir -p "$lib/whisper"
install -m 0755 "$whisper_dir/whisper-cli" "$lib/whisper/whisper-cli"
strip --remove-section=.comment --remove-section=.note "$lib/whisper/whisper-cli"
# Its licence stays beside it too, as in a build from source.
install -m 0644 "$whisper_dir/LICENSE" "$lib/whisper/LICENSE"
for so in "$whisper_dir"/*.so*; do
  install -m 0644 "$so" "$lib/whisper/"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$lib/whisper/${so##*/}"
done
mkdir -p "$root/usr/bin"
ln -s ../lib/lumaread/lumaread "$root/usr/bin/lumaread"

install -d "$root/usr/share/applications"
# Named after the AppStream id, as software centres expect.
sed 's|@BIN@|lumaread|' packaging/com.brightfen.lumaread.desktop.in \
  >"$root/usr/share/applications/com.brightfen.lumaread.desktop"
chmod 0644 "$root/usr/share/applications/com.brightfen.lumaread.desktop"
install -D -m 0644 packaging/lumaread.svg "$root/usr/share/icons/hicolor/scalable/apps/lumaread.svg"
install -D -m 0644 packaging/com.brightfen.lumaread.metainfo.xml \
  "$root/usr/share/metainfo/com.brightfen.lumaread.metainfo.xml"
install -d "$root/usr/share/man/man1"
gzip -9n <packaging/lumaread.1 >"$root/usr/share/man/man1/lumaread.1.gz"

if [[ -n ${APT_REPO_URL:-} ]]; then
  [[ -f ${APT_KEYRING:-} ]] || { echo "package: APT_KEYRING must name the repository's keyring" >&2; exit 1; }
  install -D -m 0644 "$APT_KEYRING" "$root/usr/share/keyrings/lumaread-archive-keyring.gpg"
  install -d "$root/usr/share/lumaread/apt"
  scripts/apt-source.sh --url "$APT_REPO_URL" >"$root/usr/share/lumaread/apt/lumaread.sources"
  chmod 0644 "$root/usr/share/lumaread/apt/lumaread.sources"
fi

install -D -m 0644 packaging/debian/copyright "$doc/copyright"
# A native package (no Debian revision): its changelog is changelog.gz.
gzip -9n <packaging/debian/changelog >"$doc/changelog.gz"
for notice in THIRD_PARTY_NOTICES* THIRD-PARTY-NOTICES* NOTICE*; do
  [[ -f $notice ]] || continue
  gzip -9n <"$notice" >"$doc/${notice##*/}.gz"
done
if grep -qv '^\s*\(#\|$\)' packaging/debian/lintian-overrides; then
  install -D -m 0644 packaging/debian/lintian-overrides "$root/usr/share/lintian/overrides/lumaread"
fi
chmod 0644 "$doc"/* "$root/usr/share/man/man1/lumaread.1.gz"

# Shared-library dependencies, plus what the application runs or loads
# without linking it: xdg-open (folders and web pages),
# GStreamer's H.264/AAC and MP4 plugins for the player, CA certificates for
# HTTPS. yt-dlp and ffmpeg are installed by the application itself.
printf 'Source: lumaread\n\nPackage: lumaread\nArchitecture: amd64\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -l"debian/lumaread/usr/lib/lumaread/whisper" \
  debian/lumaread/usr/lib/lumaread/lumaread \
  debian/lumaread/usr/lib/lumaread/whisper/whisper-cli \
  debian/lumaread/usr/lib/lumaread/whisper/*.so* 2>"$work/shlibdeps.log") ||
  { cat "$work/shlibdeps.log" >&2; exit 1; }
shlibs=${shlibs#shlibs:Depends=}
[[ -n $shlibs ]] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
depends="$shlibs, xdg-utils, gstreamer1.0-libav, gstreamer1.0-plugins-good, ca-certificates"

# Installed-Size as dpkg counts it: KiB per file rounded up, 1 per link or folder.
installed_size=$(find "$root" -mindepth 1 -printf '%y %s\n' |
  awk '$1 == "f" {t += int(($2 + 1023) / 1024)} $1 != "f" {t += 1} END {print t}')

install -d -m 0755 "$root/DEBIAN"
sed -e "s|@VERSION@|$version|" -e "s|@INSTALLED_SIZE@|$installed_size|" -e "s|@DEPENDS@|$depends|" \
  packaging/debian/control.in >"$root/DEBIAN/control"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
if [[ -n ${APT_REPO_URL:-} ]]; then
  install -m 0755 packaging/debian/postinst.apt "$root/DEBIAN/postinst"
  install -m 0755 packaging/debian/postrm.apt "$root/DEBIAN/postrm"
fi

find "$root" -type d -exec chmod 0755 {} +
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb=$out_dir/lumaread_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$work/out.deb" >/dev/null
mv -f "$work/out.deb" "$deb"
echo "$deb"
