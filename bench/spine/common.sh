# Shared by the spine benchmarks (sourced): nginx's answers to the two hot routes, and a client
# that sends requests one after the other on one keep-alive connection.

# nginx's http block answering GET /api/ping and GET /api/mode on 127.0.0.1:port with the given
# bodies and the server's CORS headers; temporary files under dir.
nginx_answers_block() {  # port ping_body mode_body dir
  local port=$1 ping_body=$2 mode_body=$3 dir=$4 path
  echo "http {"
  echo "  access_log off;"
  echo "  client_body_temp_path $dir; proxy_temp_path $dir; fastcgi_temp_path $dir;"
  echo "  uwsgi_temp_path $dir; scgi_temp_path $dir;"
  echo "  keepalive_requests 1000000;"
  echo "  server {"
  echo "    listen 127.0.0.1:$port;"
  for path in ping mode; do
    local body=$ping_body
    [ "$path" = mode ] && body=$mode_body
    echo "    location = /api/$path {"
    echo "      default_type application/json;"
    echo "      add_header Access-Control-Allow-Origin \"*\" always;"
    echo "      add_header Access-Control-Allow-Methods \"GET, POST, PUT, DELETE, OPTIONS\" always;"
    echo "      add_header Access-Control-Allow-Headers \"Content-Type, Authorization\" always;"
    echo "      return 200 '$body';"
    echo "    }"
  done
  echo "  }"
  echo "}"
}

# Sends n requests for path on one keep-alive connection to 127.0.0.1:port, reading each answer
# whole; token (may be empty) goes in an Authorization header.
keepalive_client() {  # port path n token
  python3 - "$@" <<'PY'
import socket, sys
port, path, n, token = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
auth = f"Authorization: Bearer {token}\r\n" if token else ""
req = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{auth}\r\n".encode()
s = socket.create_connection(("127.0.0.1", port))
buf = b""
for _ in range(n):
    s.sendall(req)
    while b"\r\n\r\n" not in buf:
        buf += s.recv(65536)
    head, _, buf = buf.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200"), head
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    while len(buf) < length:
        buf += s.recv(65536)
    buf = buf[length:]
s.close()
PY
}
