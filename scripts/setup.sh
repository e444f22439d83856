#!/usr/bin/env bash
# Installs what building, running and testing Lumaread needs on Debian 12.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

# Build toolchain and libraries.
PKGS=(
  build-essential cmake pkg-config git
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libssl-dev libarchive-dev libzstd-dev libfmt-dev libsecret-1-dev libuchardet-dev libjpeg62-turbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql-15 libpq-dev
  clang-16 libclang-rt-16-dev
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  gstreamer1.0-libav gstreamer1.0-plugins-good
  nodejs npm
  yt-dlp ffmpeg xvfb xauth xdotool x11-utils dbus chromium nginx curl xz-utils zip espeak-ng
  firefox-esr
  fonts-noto-cjk
  dpkg-dev lintian desktop-file-utils appstream jq apt-utils gnupg
  wordnet-base dict-freedict-eng-jpn dict-gcide python3-jieba edict
  fortunes fortunes-min  # running English for the dictionary coverage test
  dict-freedict-eng-fra dict-freedict-eng-spa dict-freedict-eng-por
)

missing=()
for p in "${PKGS[@]}"; do
  # nodejs/npm may come from outside Debian on developer machines; a working node is enough.
  if [[ $p == nodejs || $p == npm ]] && command -v node >/dev/null && command -v npm >/dev/null; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end's build tools need Node.js 20.19 or newer.
if command -v node >/dev/null; then
  if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number);process.exit(a>20||(a===20&&b>=19)?0:1)'; then
    echo "setup: Node.js $(node --version) is too old for the front-end build; 20.19 or newer is needed" >&2
    exit 1
  fi
fi

# Front-end packages, once the front end exists; skipped when the lock file has not changed.
if [[ -f frontend/package-lock.json ]]; then
  stamp=frontend/node_modules/.lumaread-lock.sha256
  sum=$(sha256sum frontend/package-lock.json | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$sum" ]]; then
    echo "setup: installing front-end packages"
    (cd frontend && npm ci --no-audit --no-fund)
    echo "$sum" >"$stamp"
  fi
fi

# The browser extension's build and test tools (web-ext, playwright-core, puppeteer-core).
if [[ -f extension/package-lock.json ]]; then
  stamp=extension/node_modules/.lumaread-lock.sha256
  sum=$(sha256sum extension/package-lock.json | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$sum" ]]; then
    echo "setup: installing the extension's packages"
    (cd extension && npm ci --no-audit --no-fund)
    echo "$sum" >"$stamp"
  fi
fi

# The bundled speech program, built from source once into a cache (a few
# minutes the first time; a quick check afterwards).
scripts/whisper.sh build
