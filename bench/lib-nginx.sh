# Shared by the benchmark scripts (source it): a throwaway CA, a certificate for localhost and an
# nginx serving a directory over HTTPS on a free port of 127.0.0.1.
#
#   bench_nginx_start WORK   makes WORK/ca.pem, WORK/www (the document root) and starts nginx;
#                            sets BENCH_PORT, BENCH_CA and BENCH_NGINX_VERSION
#   bench_nginx_stop WORK    stops it again (safe to call when it never started)
#
# Files under WORK/www are served as they are; a file without an extension is sent as JSON, so
# that a release record can be served from api/v1/repos/OWNER/REPO/releases/latest. Each request
# leaves "USER-AGENT PROTOCOL" in WORK/access.log.

bench_nginx_start() {
  local work=$1
  mkdir -p "$work/www" "$work/temp"
  # Started by root, nginx would run its workers as nobody, who cannot read a work folder inside a
  # private one (403 for every file): let them run as the user that starts it.
  local user=""
  [ "$(id -u)" -eq 0 ] && user="user $(id -un) $(id -gn);"
  (
    cd "$work"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 \
      -subj "/CN=bench CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -new -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
      -subj "/CN=localhost" 2>/dev/null
    printf 'basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -sha256 \
      -extfile server.ext -out server.pem 2>/dev/null
  )
  BENCH_CA=$work/ca.pem
  BENCH_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  BENCH_NGINX_VERSION=$(nginx -v 2>&1 | sed -n 's|.*nginx/\([0-9.]*\).*|\1|p')
  local listen
  # "http2 on" came with nginx 1.25.1; older versions take it as a listen parameter.
  if [ "$(printf '%s\n1.25.1\n' "$BENCH_NGINX_VERSION" | sort -V | head -1)" = 1.25.1 ]; then
    listen="listen 127.0.0.1:$BENCH_PORT ssl; http2 on;"
  else
    listen="listen 127.0.0.1:$BENCH_PORT ssl http2;"
  fi
  cat >"$work/nginx.conf" <<EOF
daemon on;
$user
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events {}
http {
  log_format bench '\$http_user_agent \$server_protocol';
  access_log $work/access.log bench;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  types { application/octet-stream bin zip; }
  default_type application/json;
  sendfile on;
  server {
    $listen
    server_name localhost;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
  }
}
EOF
  nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log"
}

bench_nginx_stop() {
  local work=$1
  if [ -f "$work/nginx.pid" ]; then
    kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 50); do [ -f "$work/nginx.pid" ] || break; sleep 0.1; done
  fi
}
