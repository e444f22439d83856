#!/usr/bin/env bash
# Checks a built lumaread .deb: lintian (no errors or warnings that are not
# overridden with a reason), then the package unpacked into a throw-away root:
# control fields, the files and their modes, the desktop entry and AppStream
# metadata through their validators, that every binary's libraries resolve,
# and that the bundled whisper-cli runs from its installed folder.
#
#   tests/packaging/check_deb.sh DEB [RANDOM_MODEL_TOOL]
#
# RANDOM_MODEL_TOOL (tests/asr's asr_random_model) writes a random-weight
# model for the speech check; without it that check is skipped.
set -euo pipefail
deb=${1:?usage: check_deb.sh DEB [RANDOM_MODEL_TOOL]}
model_tool=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

start=$(date +%s)
if ! lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log" >&2
  fail "lintian reports errors or warnings"
else
  echo "lintian: no errors or warnings ($(($(date +%s) - start)) s)"
fi

# ---- control fields ----
field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
[[ $(basename "$deb") == "lumaread_${version}_amd64.deb" ]] || fail "file name $(basename "$deb") does not match version $version"
[[ $(field Package) == lumaread && $(field Architecture) == amd64 ]] || fail "package or architecture field"
depends=$(field Depends)
for dep in libc6 libstdc++6 libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libsqlite3-0 xdg-utils gstreamer1.0-libav \
  gstreamer1.0-plugins-good; do
  [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] || fail "Depends lacks $dep: $depends"
done
# Every relation names a real Debian package at a version that exists: the
# machine that built the package has them all installed.
printf 'Source: lumaread\n\nPackage: lumaread\nArchitecture: amd64\n' >"$tmp/control"
dpkg-checkbuilddeps -d "$depends" "$tmp/control" || fail "Depends cannot be satisfied on the build machine"

# ---- contents ----
dpkg-deb -c "$deb" >"$tmp/contents"
if awk '$2 != "root/root"' "$tmp/contents" | grep . >/dev/null; then fail "entries not owned by root/root"; fi
if awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' "$tmp/contents" | grep . >/dev/null; then fail "folders not 0755"; fi
if awk '$1 ~ /^-/ && $1 !~ /^-rw[-x]r-[-x]r-[-x]$/' "$tmp/contents" | grep . >/dev/null; then fail "files writable beyond their owner"; fi

root=$tmp/root
dpkg-deb -x "$deb" "$root"
app=$root/usr/lib/lumaread/lumaread
whisper=$root/usr/lib/lumaread/whisper/whisper-cli
[[ -L $root/usr/bin/lumaread && $(readlink -f "$root/usr/bin/lumaread") == "$(readlink -f "$app")" ]] ||
  fail "usr/bin/lumaread does not link to usr/lib/lumaread/lumaread"
for f in "$app" "$whisper"; do
  [[ -f $f && -x $f ]] || { fail "${f#"$root"} is missing or not executable"; continue; }
  if readelf -SW "$f" | grep '\.symtab' >/dev/null; then fail "${f#"$root"} is not stripped"; fi
done
ls "$root"/usr/lib/lumaread/whisper/libggml-cpu-x64.so >/dev/null 2>&1 ||
  fail "whisper's baseline CPU module libggml-cpu-x64.so is missing"
for f in "$app" "$whisper" "$root"/usr/lib/lumaread/whisper/*.so*; do
  if ldd "$f" 2>&1 | grep 'not found' >/dev/null; then fail "unresolved libraries in ${f#"$root"}: $(ldd "$f" | grep 'not found')"; fi
done
for f in usr/share/icons/hicolor/scalable/apps/lumaread.svg usr/share/man/man1/lumaread.1.gz \
  usr/share/doc/lumaread/copyright usr/share/doc/lumaread/changelog.gz; do
  [[ -s $root/$f ]] || fail "$f is missing"
done
copyright=$root/usr/share/doc/lumaread/copyright
if [[ -f $copyright ]]; then
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
    fail "copyright is not in the machine-readable format"
  grep -q '^License: GPL-3.0-or-later' "$copyright" || fail "copyright lacks GPL-3.0-or-later"
fi

# ---- desktop entry and AppStream ----
desktop=$root/usr/share/applications/com.brightfen.lumaread.desktop
if [[ -f $desktop ]]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
  grep -qx 'MimeType=x-scheme-handler/lumaread;' "$desktop" || fail "desktop entry does not handle lumaread://"
  exec_prog=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [[ -e $root/usr/bin/$exec_prog ]] || fail "desktop entry runs '$exec_prog', which the package does not install in /usr/bin"
  grep -q '^Exec=.*%u' "$desktop" || fail "desktop entry does not pass the link (%u)"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "desktop entry's icon '$icon' is not installed"
else
  fail "desktop entry is missing"
fi
metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null | sed -n 1p)
if [[ -n $metainfo ]]; then
  appstreamcli validate --no-net "$metainfo" >"$tmp/appstream.log" 2>&1 ||
    { cat "$tmp/appstream.log" >&2; fail "appstreamcli rejects the metainfo"; }
  id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo" | sed -n 1p)
  [[ $(basename "$metainfo") == "$id.metainfo.xml" ]] || fail "metainfo file is not named after its id $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $id.desktop"
  [[ -f $root/usr/share/applications/$id.desktop ]] || fail "the desktop entry is not named after the AppStream id $id"
  # Every changelog entry has its release, with a description.
  for v in $(gzip -dc "$root/usr/share/doc/lumaread/changelog.gz" | sed -n 's/^lumaread (\([^)]*\)).*/\1/p'); do
    grep -q "<release version=\"$v\"" "$metainfo" || fail "metainfo has no release entry for $v"
  done
  grep -A1 "<release version=\"$version\"" "$metainfo" | grep '<description>' >/dev/null ||
    fail "the release entry for $version has no description"
  grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo has no default screenshot"
else
  fail "AppStream metainfo is missing"
fi

# ---- the command line, the man page and the description in step ----
if [[ -x $app ]]; then
  [[ $("$app" --version 2>/dev/null) == "lumaread $version" ]] || fail "lumaread --version does not print 'lumaread $version'"
  help=$("$app" --help 2>/dev/null) || fail "lumaread --help fails"
  for opt in --version --help; do [[ $help == *"$opt"* ]] || fail "lumaread --help does not mention $opt"; done
fi
man=$(gzip -dc "$root/usr/share/man/man1/lumaread.1.gz")
summary=$(field Description | sed -n 1p)
grep -qxF "lumaread \- $summary" <<<"$man" || fail "man page NAME is not the package's summary: $summary"
grep -q "^.TH LUMAREAD 1 .*\"Lumaread $version\"" <<<"$man" || fail "man page is not for version $version"
for opt in version help; do grep -q "^.B.* \\\\-\\\\-$opt" <<<"$man" || fail "man page does not document --$opt"; done
# Each paragraph of the package's long description is in the man page word for word.
man_text=$(grep -v '^\.' <<<"$man" | tr -s ' \n' '  ')
while IFS= read -r para; do
  [[ -z $para ]] && continue
  [[ $man_text == *"$para"* ]] || fail "man page lacks the description paragraph: ${para:0:60}…"
done < <(field Description | tail -n +2 | sed 's/^ //' | awk '/^\.$/ {print p; p = ""; next} {p = p (p == "" ? "" : " ") $0} END {print p}')

# ---- the bundled speech program, run where the package puts it ----
if [[ -n $model_tool ]]; then
  "$model_tool" "$tmp/model.bin"
  ffmpeg -v error -f lavfi -i sine=frequency=300:duration=2 -ar 16000 -ac 1 -c:a pcm_s16le "$tmp/audio.wav"
  # The application sets GGML_BACKEND_PATH to the folder; the run must work with it.
  if GGML_BACKEND_PATH=$(dirname "$whisper") "$whisper" -m "$tmp/model.bin" -f "$tmp/audio.wav" -l en -osrt \
    -of "$tmp/out" >"$tmp/whisper.log" 2>&1 && [[ -f $tmp/out.srt ]]; then
    grep -m1 -i 'cpu' "$tmp/whisper.log" | sed 's/^/whisper: /' || true
  else
    tail -20 "$tmp/whisper.log" >&2
    fail "the packaged whisper-cli does not run"
  fi
else
  echo "whisper run skipped (no random model tool given)"
fi

if ((fails)); then
  echo "$fails package check(s) failed" >&2
  exit 1
fi
echo "package checks passed: $deb"
