#!/usr/bin/env bash
# 200 devices sign in by e-mail code and call /me and /me/profile at once,
# against lumaread-cloud on SQLite and on PostgreSQL (fsync on in both), with
# nginx serving a static /me answer to the same client pattern as reference.
# Runs alternate; each line is one run.
# Usage: bench/cloud/compare.sh <release build folder>
set -euo pipefail
build=${1:-build/release}
bench="$build/bench/cloud/bench_cloud"
[[ -x $bench ]] || { echo "missing $bench" >&2; exit 1; }
devices=${DEVICES:-200}
rounds=${ROUNDS:-10}
runs=${RUNS:-3}

work=$(mktemp -d)
nginx_pid=""
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/nginx/logs"
chmod 755 "$work" "$work/www"
printf '{"user":{"id":"5b0c5a4e-8f7e-4d56-9b0e-2c6f8f1e8a11","email":"device1@bench.test","displayName":"device1","nativeLanguage":"ja","profileUpdatedAt":1797342117}}' >"$work/www/me"
chmod 644 "$work/www/me"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port backlog=4096;
    root $work/www;
    default_type application/json;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
sleep 0.5

for i in $(seq "$runs"); do
  echo "== run $i"
  "$bench" get "http://127.0.0.1:$port/me" "$devices" "$rounds"
  "$bench" load sqlite "$devices" "$rounds"
  "$bench" load postgres "$devices" "$rounds"
done
