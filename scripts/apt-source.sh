#!/usr/bin/env bash
# Prints the deb822 apt source of the Lumaread repository (see apt-repo.sh):
#
#   scripts/apt-source.sh --url URL [--suite stable] [--architectures amd64]
#
# The package built for the repository installs it as
# /etc/apt/sources.list.d/lumaread.sources, with the keyring it names.
set -euo pipefail
die() { echo "apt-source: $*" >&2; exit 1; }
url="" suite=stable archs=amd64
while (($#)); do
  case $1 in
    --url) url=${2:-}; shift 2 ;;
    --suite) suite=${2:-}; shift 2 ;;
    --architectures) archs=${2:-}; shift 2 ;;
    *) die "unknown argument $1" ;;
  esac
done
[[ $url =~ ^(https|http|file):[^[:space:]]+$ ]] || die "--url must be an https://, http:// or file: URL: $url"
cat <<EOF
Types: deb
URIs: $url
Suites: $suite
Components: main
Architectures: $archs
Signed-By: /usr/share/keyrings/lumaread-archive-keyring.gpg
EOF
