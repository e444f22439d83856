#!/usr/bin/env bash
# Media throughput of the bridge against nginx serving the same 200 MB file
# (1 MiB range requests over 4 connections), connect times of a connection
# burst against both, then the event fan-out figures.
# Usage: bench/bridge/compare.sh <release build folder>
set -euo pipefail
build=${1:-build/release}
bench="$build/bench/bridge/bench_bridge"
[[ -x $bench ]] || { echo "missing $bench" >&2; exit 1; }
seconds=${BENCH_SECONDS:-10}

work=$(mktemp -d)
nginx_pid=""
bridge_pid=""
cleanup() {
  [[ -n $bridge_pid ]] && kill "$bridge_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/nginx/logs" "$work/bridge"
size=$((200 * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/www/video.mp4"
# nginx's workers drop to an unprivileged user when started as root.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/video.mp4"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

# The bridge runs until its standard input closes.
exec 3> >("$bench" serve "$work/bridge" "$work/www/video.mp4" >"$work/bridge.url")
bridge_pid=$!
for _ in $(seq 100); do [[ -s $work/bridge.url ]] && break; sleep 0.1; done
sleep 0.5
bridge_url=$(head -n1 "$work/bridge.url")

echo "media, 1 MiB ranges, 4 connections, ${seconds}s each:"
printf '  nginx:  '; "$bench" media "http://127.0.0.1:$port/video.mp4" "$size" "$seconds" 4 || true
printf '  bridge: '; "$bench" media "$bridge_url" "$size" "$seconds" 4 || true
bridge_port=${bridge_url#http://127.0.0.1:}
bridge_port=${bridge_port%%/*}
rounds=${BURST_ROUNDS:-7}
echo "burst, 100 connections opened back to back while 50 stay open, $rounds rounds in turn:"
"$bench" burst "$rounds" "nginx=$port" "bridge=$bridge_port" || true
exec 3>&-
echo "events:"
"$bench" events 200
