#!/usr/bin/env bash
# Compiles the built front end (frontend/dist) into a GResource C source for
# the executable. Rewrites the output only when the content changed, so an
# unchanged front end does not relink the application.
set -euo pipefail
dist=$1
out_dir=$2
mkdir -p "$out_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ ! -f $dist/index.html ]]; then
  # No front end built: a page that says so, instead of a blank window.
  dist=$work/placeholder
  mkdir -p "$dist"
  cat >"$dist/index.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>Lumaread</title>
<body style="font-family:sans-serif;padding:2em">The interface has not been built. Run <code>make run</code>.</body>
HTML
fi

{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<gresources><gresource prefix="/app/lumaread/dist">'
  (cd "$dist" && find . -type f ! -name '*.map' | LC_ALL=C sort | sed 's|^\./||') | while read -r f; do
    printf '<file>%s</file>\n' "$(printf '%s' "$f" | sed 's/&/\&amp;/g; s/</\&lt;/g')"
  done
  echo '</gresource></gresources>'
} >"$work/frontend.gresource.xml"

glib-compile-resources --sourcedir="$dist" --generate-source --c-name lumaread_frontend \
  --target="$work/frontend_resources.c" "$work/frontend.gresource.xml"

if ! cmp -s "$work/frontend_resources.c" "$out_dir/frontend_resources.c"; then
  mv "$work/frontend_resources.c" "$out_dir/frontend_resources.c"
fi
