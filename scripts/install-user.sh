#!/usr/bin/env bash
# Installs the release build for the current user and registers the
# lumaread:// link scheme with the desktop.
set -euo pipefail
build=${1:-build/release}
prefix=${PREFIX:-$HOME/.local}
install -D -m 0755 "$build/src/app/lumaread" "$prefix/bin/lumaread"
# The speech program goes beside the executable, with its licence.
for f in whisper-cli LICENSE VERSION; do
  mode=0644; [[ $f == whisper-cli ]] && mode=0755
  install -D -m $mode "$build/src/app/whisper/$f" "$prefix/bin/whisper/$f"
done
install -D -m 0644 packaging/lumaread.svg "$prefix/share/icons/hicolor/scalable/apps/lumaread.svg"
mkdir -p "$prefix/share/applications"
rm -f "$prefix/share/applications/lumaread.desktop"  # the name of earlier installs
sed "s|@BIN@|$prefix/bin/lumaread|" packaging/com.brightfen.lumaread.desktop.in \
  >"$prefix/share/applications/com.brightfen.lumaread.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database "$prefix/share/applications" || true
command -v xdg-mime >/dev/null && xdg-mime default com.brightfen.lumaread.desktop x-scheme-handler/lumaread || true
echo "installed $prefix/bin/lumaread and the lumaread:// handler"
