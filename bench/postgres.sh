# postgres.sh -- shared by the registry database benchmarks (sourced, not run): a PostgreSQL cluster of
# its own in a scratch directory, on a Unix socket only. PostgreSQL refuses to run as root: as root the
# cluster runs as the unprivileged user "nobody".
#   start_postgres DIR    sets pg_uri to the URI of its database "postgres"
#   stop_postgres

pg_bin=/usr/lib/postgresql/15/bin
pg_as=()
pg_dir=

start_postgres() {
    pg_dir=$1
    mkdir -p "$pg_dir"
    chmod 755 "$pg_dir"
    if [ "$(id -u)" = 0 ]; then
        chown nobody:nogroup "$pg_dir"
        pg_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$pg_dir")
    fi
    "${pg_as[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -U portico -A trust --no-sync --locale=C -E UTF8 \
        >"$pg_dir/initdb.log" 2>&1 || { cat "$pg_dir/initdb.log" >&2; return 1; }
    "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 \
        -o "-k $pg_dir -c listen_addresses=''" start >/dev/null || { cat "$pg_dir/server.log" >&2; return 1; }
    pg_uri="postgresql:///postgres?host=$pg_dir&user=portico"
}

stop_postgres() {
    [ -n "$pg_dir" ] && [ -d "$pg_dir/data" ] || return 0
    "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w stop >/dev/null 2>&1 || true
}
