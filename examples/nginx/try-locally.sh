#!/usr/bin/env bash
# Runs the example nginx configuration (keywords-http.conf and
# keywords-server.conf) on a free loopback port, as the user who runs it: no
# port 443, /run, /var/log or www-data. Everything nginx writes (its
# configuration, logs, pid, temporary files and the password file) goes to a
# temporary prefix, removed when it stops; it is stopped by its own process
# id.
#
# usage: try-locally.sh [SETS_DIR] [-- COMMAND [ARG]...]
#
# SETS_DIR holds NAME_VERSION.json files (default: examples/keyword-sets).
# The endpoint asks for the user demo with the password demo-password.
# Without COMMAND it prints the endpoint URL and serves until Ctrl-C; with
# COMMAND it runs it with VURN_KEYWORDS_URL set to the endpoint, then stops
# nginx and exits with the command's status:
#
#   examples/nginx/try-locally.sh -- build/release/tools/cli/vurn-keywords \
#       --verbose --filter spam "FREE MONEY"
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sets=$here/../keyword-sets
if [[ $# -gt 0 && $1 != -- ]]; then
  sets=$1
  shift
fi
[[ $# -eq 0 || $1 == -- ]] || { echo "usage: $0 [SETS_DIR] [-- COMMAND [ARG]...]" >&2; exit 2; }
[[ $# -gt 0 ]] && shift
sets=$(cd "$sets" && pwd) || { echo "$0: no directory $sets" >&2; exit 2; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || { echo "$0: nginx not found (apt-get install nginx-light)" >&2; exit 2; }

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vurn-nginx-XXXXXX")
pid=
stop() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
  rm -rf "$prefix"
}
trap stop EXIT
trap 'exit 130' INT TERM

# The example serves $document_root/sets/: a root whose sets/ is SETS_DIR.
mkdir -p "$prefix/root" "$prefix/temp"
ln -s "$sets" "$prefix/root/sets"
printf 'demo:%s\n' "$(openssl passwd -6 demo-password)" >"$prefix/keywords.htpasswd"

# A port nothing listens on: nginx refuses a taken one, and then the next
# candidate is tried (a bounded number of times).
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  {
    echo "daemon off; master_process off; pid $prefix/nginx.pid;"
    echo "error_log $prefix/error.log;"
    echo "events { worker_connections 64; }"
    echo "http {"
    echo "  access_log $prefix/access.log;"
    for kind in client_body proxy fastcgi uwsgi scgi; do
      echo "  ${kind}_temp_path $prefix/temp/$kind;"
    done
    echo "  include $here/keywords-http.conf;"
    echo "  server {"
    echo "    listen 127.0.0.1:$port;"
    echo "    root $prefix/root;"
    echo "    include $here/keywords-server.conf;"
    echo "  }"
    echo "}"
  } >"$prefix/nginx.conf"
  "$nginx" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
  pid=$!
  # Ready when the port answers; gone when nginx could not bind it.
  for _ in $(seq 50); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null || true
      pid=
      break
    fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break 2; fi
    sleep 0.1
  done
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; fi
done
[[ -n $pid ]] || { echo "$0: nginx did not start:" >&2; cat "$prefix/error.log" >&2 || true; exit 1; }

url=http://demo:demo-password@127.0.0.1:$port/keywords
if [[ $# -eq 0 ]]; then
  echo "serving $sets at $url (nginx pid $pid; Ctrl-C stops it)"
  wait "$pid"
else
  status=0
  env -u VURN_KEYWORDS_AUTH VURN_KEYWORDS_URL="$url" "$@" || status=$?
  exit "$status"
fi
