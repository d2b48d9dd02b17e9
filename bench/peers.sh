# peers.sh -- shared by the server benchmarks (sourced, not run): installs the peers, builds kestrel32
# in Release, lays out one document tree, starts kestrel32, nginx and lighttpd on loopback ports of
# their own with access logs on everywhere, runs ab and prints the comparison.
#
# Every process a benchmark starts is recorded and stopped by its own pid when the script ends.

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
release=$here/build-release
work=$(mktemp -d /tmp/portico-bench.XXXXXX)
chmod 755 "$work" # the peers' workers run as an unprivileged user
started_pids=()

cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${started_pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local as_root=()
    [ "$(id -u)" -ne 0 ] && as_root=(sudo)
    # Debian starts a newly installed daemon on port 80 unless policy-rc.d says no; the benchmark
    # runs its own copies, so the packaged services are not wanted.
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

build_release() {
    if [ ! -f "$release/CMakeCache.txt" ]; then
        cmake -S "$here" -B "$release" -DCMAKE_BUILD_TYPE=Release -DPORTICO_TESTS=OFF >/dev/null
    fi
    cmake --build "$release" -j2 --target kestrel32 portico-reg >/dev/null
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {
    local port=$1
    for _ in $(seq 100); do
        if python3 -c "import socket,sys; s=socket.socket(); s.settimeout(0.2); sys.exit(s.connect_ex(('127.0.0.1',$port)))" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# The document tree all servers share: $work/site/htdocs.
docs=$work/site/htdocs
cgidir=$work/site/cgi-bin
make_site() {
    mkdir -p "$docs" "$cgidir"
}

# kestrel32 on its own registry; extra registry settings come as "key|name|type|value" arguments.
kestrel_port=
start_kestrel() {
    kestrel_port=$(free_port)
    local registry=$work/kestrel-registry.db
    PORTICO_REG=$release/bin/portico-reg "$here/scripts/make-server-root.sh" "$work/site" "$registry" \
        "$kestrel_port" >/dev/null
    local server='SOFTWARE\Arvel\WebServer\CurrentVersion' setting key name type value
    PORTICO_REGISTRY=$registry "$release/bin/portico-reg" set "$server" MaxConnects binary 2000
    # Every benchmark client comes from 127.0.0.1: the per-address limit would refuse most of them.
    PORTICO_REGISTRY=$registry "$release/bin/portico-reg" set "$server" MaxConnectsPerHost binary 0
    for setting in "$@"; do
        IFS='|' read -r key name type value <<<"$setting"
        PORTICO_REGISTRY=$registry "$release/bin/portico-reg" set "$server${key:+\\$key}" "$name" "$type" "$value"
    done
    (cd "$work/site" && PORTICO_REGISTRY=$registry exec "$release/bin/kestrel32" </dev/null \
        >"$work/kestrel.out" 2>&1) &
    started_pids+=($!)
    kestrel_pid=$!
    wait_port "$kestrel_port"
}

# nginx: one worker per core, access log on, sendfile on (its usual production setting).
nginx_port=
start_nginx() {
    need_packages nginx-light
    nginx_port=$(free_port)
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    include /etc/nginx/mime.types;
    access_log $work/nginx/access.log;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $docs;
        autoindex on;
    }
}
CONF
    /usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/stderr" &
    started_pids+=($!)
    nginx_pid=$!
    wait_port "$nginx_port"
}

# lighttpd with its directory listing and mod_cgi, access log on.
lighttpd_port=
start_lighttpd() {
    need_packages lighttpd
    lighttpd_port=$(free_port)
    mkdir -p "$work/lighttpd"
    cat >"$work/lighttpd/lighttpd.conf" <<CONF
server.document-root = "$docs"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.modules = ( "mod_accesslog", "mod_dirlisting", "mod_cgi", "mod_alias" )
server.errorlog = "$work/lighttpd/error.log"
server.max-keep-alive-requests = 0
server.max-connections = 4096
server.max-fds = 8192
accesslog.filename = "$work/lighttpd/access.log"
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
alias.url = ( "/cgi-bin/" => "$cgidir/" )
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ( "" => "" ) }
dir-listing.activate = "enable"
CONF
    /usr/sbin/lighttpd -D -f "$work/lighttpd/lighttpd.conf" 2>"$work/lighttpd/stderr" &
    started_pids+=($!)
    lighttpd_pid=$!
    wait_port "$lighttpd_port"
}

# ab over HTTP/1.0 without keep-alive; prints "requests-per-second transfer-kbytes-per-second".
run_ab() {
    local url=$1
    shift
    need_packages apache2-utils
    local out
    out=$(timeout 600 ab -q -r -s 30 "$@" "$url" 2>&1) || { echo "$out" >&2; return 1; }
    local failed non2xx rps kbps
    failed=$(awk '/^Failed requests:/ {print $3}' <<<"$out")
    non2xx=$(awk '/^Non-2xx responses:/ {print $3}' <<<"$out")
    rps=$(awk '/^Requests per second:/ {print $4}' <<<"$out")
    kbps=$(awk '/^Transfer rate:/ {print $3}' <<<"$out")
    if [ "${failed:-0}" != 0 ]; then
        echo "warning: $url had $failed failed requests" >&2
    fi
    if [ -n "${non2xx:-}" ] && [ "${EXPECT_NON2XX:-0}" = 0 ]; then
        echo "warning: $url had $non2xx non-2xx responses" >&2
    fi
    echo "$rps $kbps"
}

# The same load on kestrel32 and on a peer, BENCH_ROUNDS times (default 3), the order swapped every
# round; sets `ours` and `theirs` to the medians of field FIELD of run_ab (1 requests per second, 2
# KB per second). Rates on a shared machine move from run to run; medians of alternating rounds keep
# one slow moment from deciding the ratio.
#   compare_ab FIELD OUR_URL THEIR_URL AB_ARGS...
compare_ab() {
    local field=$1 our_url=$2 their_url=$3
    shift 3
    local rounds=${BENCH_ROUNDS:-3} round a b
    local our_figures=() their_figures=()
    for ((round = 0; round < rounds; ++round)); do
        if ((round % 2 == 0)); then
            a=$(run_ab "$our_url" "$@" | cut -d' ' -f"$field")
            b=$(run_ab "$their_url" "$@" | cut -d' ' -f"$field")
        else
            b=$(run_ab "$their_url" "$@" | cut -d' ' -f"$field")
            a=$(run_ab "$our_url" "$@" | cut -d' ' -f"$field")
        fi
        our_figures+=("$a")
        their_figures+=("$b")
    done
    ours=$(median "${our_figures[@]}")
    theirs=$(median "${their_figures[@]}")
    echo "rounds: kestrel32 ${our_figures[*]}; peer ${their_figures[*]}" >&2
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Table row: name, figure, peer figure (the ratio is ours to theirs).
print_header() {
    printf '%-34s %14s %14s %14s %8s\n' "$1" "kestrel32" "$2" "unit" "ratio"
}
print_row() {
    local what=$1 ours=$2 theirs=$3 unit=$4
    printf '%-34s %14s %14s %14s %8s\n' "$what" "$ours" "$theirs" "$unit" \
        "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
}
