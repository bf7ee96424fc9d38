#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests, listening on 127.0.0.1 only.
#   postgres-cluster.sh start DIR PORT   initdb into DIR, start, wait until it answers, create "skarvo"
#                                        (DIR is created; its parent must be searchable by all, like /tmp)
#   postgres-cluster.sh restart DIR PORT start the stopped cluster in DIR again
#   postgres-cluster.sh stop DIR         fast shutdown (the caller removes DIR)
# Prints nothing on success; the server log is DIR/log. Connect with
#   postgresql://skarvo@127.0.0.1:PORT/skarvo
set -euo pipefail
action=$1 dir=$2
bindir=$(pg_config --bindir 2>/dev/null || ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

# PostgreSQL refuses to run as root; CI runs as root, so the cluster runs as the postgres user.
as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $action in
  start)
    port=$3
    mkdir -p "$dir"
    [ "$(id -u)" = 0 ] && chown postgres: "$dir"
    as_owner "$bindir/initdb" -D "$dir/data" -U skarvo --auth=trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 30 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off" start >/dev/null ||
      { cat "$dir/log" >&2; exit 1; }
    as_owner "$bindir/createdb" -h 127.0.0.1 -p "$port" -U skarvo skarvo
    ;;
  restart)
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 30 \
      -o "-c listen_addresses=127.0.0.1 -p $3 -k $dir -c fsync=off" start >/dev/null ||
      { cat "$dir/log" >&2; exit 1; }
    ;;
  stop)
    [ -f "$dir/data/postmaster.pid" ] && as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  *) echo "usage: $0 start DIR PORT | stop DIR" >&2; exit 2 ;;
esac
