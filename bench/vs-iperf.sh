#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ravelox against iperf3 on a two-namespace veth link: achieved send and
# receive rate (bits and datagrams per second), loss, CPU per second of test
# and per datagram at several rates, medians of interleaved repetitions; the
# datagram rate at 64 bytes; Ravelox with its offloads off and on (where its
# ravelox-cli has --offload; iperf3 --gsro where the installed one has it);
# 4 MB buffers at the ceiling; the same with each tool's own defaults (what a
# new user sees), with Ravelox's receive-buffer drops; and the idle CPU of a
# responder. See README.md here.
#
# Everything runs inside two network namespaces made by this script and
# deleted when it ends; nothing is sent anywhere else.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
CLI=${RAVELOX_CLI:-$ROOT/build/bin/ravelox-cli}
TIME=${BENCH_TIME:-10}           # seconds per measurement
REPS=${BENCH_REPS:-3}            # repetitions per tool and rate
RATES=${BENCH_RATES:-"1M 10M 100M 1000M max"}
DEFAULT_RATES=${BENCH_DEFAULT_RATES:-"100M 1000M"}
MAX_RATE=10G                     # "max": Ravelox's highest speed; iperf3 unlimited (-b 0)
SMALL_RATES=${BENCH_SMALL_RATES:-max}     # rates of the 64-byte runs
CEILING_RATES=${BENCH_CEILING_RATES:-max} # rates of the offload and 4 MB runs
LENGTH=1450                      # datagram length (UDP payload), bytes
SMALL_LENGTH=64                  # the smallest Ravelox datagram: its header alone
BUF_KB=256                       # socket buffers, KB
BIG_BUF_KB=4096                  # the large buffers of the ceiling runs, KB
IDLE_TIME=${BENCH_IDLE_TIME:-30} # seconds of idle responder
RESULTS=${BENCH_RESULTS:-$HERE/RESULTS.md}
IPERF_PORT=5201

die() { echo "vs-iperf: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "needs root (network namespaces)"
[ -x "$CLI" ] || die "no $CLI; build first (make build) or set RAVELOX_CLI"
for tool in iperf3 /usr/bin/time jq; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq iperf3 time jq >/dev/null ||
            { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq iperf3 time jq >/dev/null; } ||
            die "cannot install iperf3, time and jq"
        break
    fi
done

# What the programs offer: Ravelox's offload switch arrived after this script
# was first written, iperf3's --gsro (send and receive offloads) only in later
# versions than Debian 12's.
RV_OFFLOAD=no   # decided inside the namespaces below
IP_GSRO=no
iperf3 --help 2>&1 | grep -q -- '--gsro' && IP_GSRO=yes

# ---------------------------------------------------------------- topology
TAG=rvb$$
NS_C=$TAG-c   # client: ravelox-cli test, iperf3 -c
NS_S=$TAG-s   # server: ravelox-cli respond, iperf3 -s
ADDR_C=198.18.0.1
ADDR_S=198.18.0.2
WORK=$(mktemp -d /tmp/vs-iperf.XXXXXX)
PIDS=()

cleanup() {
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    ip netns del "$NS_C" 2>/dev/null || true
    ip netns del "$NS_S" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$NS_C"
ip netns add "$NS_S"
ip link add "${TAG}c" netns "$NS_C" type veth peer name "${TAG}s" netns "$NS_S"
for side in C S; do
    ns_var=NS_$side; addr_var=ADDR_$side; ns=${!ns_var}; addr=${!addr_var}
    dev=${TAG}$(echo "$side" | tr CS cs)
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$addr/24" broadcast + dev "$dev"
    ip -n "$ns" link set "$dev" up
    # The engine learns its own address from its broadcast: keep it on the link.
    ip -n "$ns" route add 255.255.255.255/32 dev "$dev" src "$addr"
done

# Asked inside a namespace like every other run of the engine's program.
ip netns exec "$NS_C" "$CLI" test --help 2>&1 | grep -q -- '--offload' && RV_OFFLOAD=yes

# The settings file the programs read: a private folder, compiled-in defaults.
export RAVELOX_HOME=$WORK/home XDG_CONFIG_HOME=$WORK/xdg
mkdir -p "$RAVELOX_HOME" "$XDG_CONFIG_HOME"

# Waits until a file holds a pattern (10 s at most).
wait_for() {
    local file=$1 pattern=$2 i
    for i in $(seq 1 500); do
        grep -q "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.02
    done
    return 1
}

# CPU seconds per second of test from a /usr/bin/time "%U %S" file.
cpu_per_s() { awk -v t="$TIME" '{ printf "%.4f", ($1 + $2) / t }' "$1"; }

# Buffer options of both tools: "set" gives both BUF_KB, "defaults" nothing.
rv_buffers() { [ "$1" = set ] && echo "--recv-buf $BUF_KB --send-buf $BUF_KB" || true; }
ip_buffers() { [ "$1" = set ] && echo "-w ${BUF_KB}K" || true; }

# Extra options of a tool variant: rv (Ravelox as it comes), rv_off and rv_on
# (--offload off / on), ip (iperf3), ip_gsro (iperf3 --gsro).
variant_options() {
    case $1 in
    rv_off) echo "--offload off" ;;
    rv_on) echo "--offload on" ;;
    ip_gsro) echo "--gsro" ;;
    *) ;;
    esac
}
variant_name() {
    case $1 in
    rv) echo "Ravelox" ;;
    rv_off) echo "Ravelox --offload off" ;;
    rv_on) echo "Ravelox --offload on" ;;
    ip) echo "iperf3" ;;
    ip_gsro) echo "iperf3 --gsro (offload figures)" ;;
    esac
}

# One Ravelox measurement: prints "send_mbps recv_mbps loss_pct cpu_client
# cpu_server rcvbuf_drops" (the responder's socket drops, as it reported them).
run_ravelox() {
    local rate=$1 buffers=$2 extra=$3 out=$WORK/rv
    # shellcheck disable=SC2046
    ip netns exec "$NS_S" /usr/bin/time -f "%U %S" -o "$out.srv.time" \
        "$CLI" respond $(rv_buffers "$buffers") --duration $((TIME + 20)) --json \
        >"$out.srv" 2>"$out.srv.err" &
    local server=$!
    PIDS+=("$server")
    wait_for "$out.srv" '"address"' || die "responder did not start: $(cat "$out.srv.err")"
    local try
    for try in 1 2; do
        # shellcheck disable=SC2046,SC2086
        ip netns exec "$NS_C" /usr/bin/time -f "%U %S" -o "$out.cli.time" \
            "$CLI" test "$ADDR_S" --time "$TIME" --direction local --local-speed "$rate" \
            --local-length "$LENGTH" $(rv_buffers "$buffers") $extra --json \
            >"$out.cli" 2>"$out.cli.err" && break
        # A failed run is counted in the report, and tried once more.
        echo "$rate $buffers: $(cat "$out.cli.err")" >>"$WORK/failed-runs"
        [ "$try" = 2 ] && die "ravelox-cli test failed twice: $(cat "$out.cli.err")"
    done
    # The responder is the child of time: stop it by its own id.
    local child
    child=$(pgrep -P "$server" || true)
    [ -n "$child" ] && kill -TERM "$child"
    wait "$server" || die "responder did not end cleanly: $(cat "$out.srv.err")"
    local s
    s=$(tail -n 1 "$out.cli" | jq -c .summary)
    # Loss: the datagrams the responder counted as lost (sequence gaps) per
    # datagram sent; the sent ones from the send rate over the measured time.
    echo "$(jq -r --argjson len "$LENGTH" '[.local_output_kbps / 1000, .remote_input_kbps / 1000,
                    (if .local_output_kbps > 0
                     then 100 * .remote_lost / (.local_output_kbps * .elapsed_ms / 8 / $len)
                     else 0 end)] | map(tostring) | join(" ")' <<<"$s") \
$(cpu_per_s "$out.cli.time") $(cpu_per_s "$out.srv.time") $(jq -r '.remote_rcvbuf_drops // "nan"' <<<"$s") \
$(jq -r '.remote_lost' <<<"$s")"
}

# One iperf3 measurement, the same figures (no drops column: iperf3 does not
# tell them).
run_iperf() {
    local rate=$1 buffers=$2 extra=$3 out=$WORK/ip
    ip netns exec "$NS_S" /usr/bin/time -f "%U %S" -o "$out.srv.time" \
        iperf3 -s -1 -p "$IPERF_PORT" >"$out.srv" 2>&1 &
    local server=$!
    PIDS+=("$server")
    local i
    for i in $(seq 1 500); do
        ip netns exec "$NS_S" ss -ltn "sport = :$IPERF_PORT" | grep -q LISTEN && break
        sleep 0.02
    done
    # shellcheck disable=SC2046,SC2086
    ip netns exec "$NS_C" /usr/bin/time -f "%U %S" -o "$out.cli.time" \
        iperf3 -c "$ADDR_S" -p "$IPERF_PORT" -u -l "$LENGTH" -b "$rate" $(ip_buffers "$buffers") $extra -t "$TIME" -J \
        >"$out.cli" 2>"$out.cli.err" || die "iperf3 failed: $(cat "$out.cli" "$out.cli.err")"
    wait "$server" || true
    echo "$(jq -r '.end | [.sum_sent.bits_per_second / 1e6, .sum_received.bits_per_second / 1e6,
                           .sum_received.lost_percent] | map(tostring) | join(" ")' "$out.cli") \
$(cpu_per_s "$out.cli.time") $(cpu_per_s "$out.srv.time") nan \
$(jq -r '.end | (.sum_received.lost_packets // .sum.lost_packets // "nan") | tostring' "$out.cli")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# column n of the rows in a file -> median
col_median() { awk -v c="$2" '{ print $c }' "$1" | median; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
fmt() { awk -v v="$1" -v d="$2" 'BEGIN { printf "%.*f", d, v }'; }

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
echo "vs-iperf: $REPS x $TIME s per tool and rate, ${LENGTH}-byte datagrams, ${BUF_KB} KB buffers" >&2

# Appends to a row of run_ravelox/run_iperf (in $1) the datagrams per second
# sent and received (from the rates and LENGTH) and the CPU microseconds per
# datagram of sender (per datagram sent) and receiver (per datagram received).
per_datagram() {
    awk -v len="$LENGTH" '{
        sent = $1 * 1e6 / 8 / len; recv = $2 * 1e6 / 8 / len
        printf "%s %.1f %.1f %s %s\n", $0, sent, recv,
            (sent > 0 ? sprintf("%.4f", $4 / sent * 1e6) : "nan"),
            (recv > 0 ? sprintf("%.4f", $5 / recv * 1e6) : "nan") }'
}

# measure <buffers> <rates> <table> <ratios> <variants...>: the variants
# interleaved per repetition, medians; ratios of each Ravelox variant to the
# first iperf3 one. LENGTH and BUF_KB as set by the caller.
measure() {
    local buffers=$1 rates=$2 table=$3 ratios=$4 label rate rep v c name base
    shift 4
    local variants=("$@")
    base=
    for v in "${variants[@]}"; do
        [ -z "$base" ] && [ "${v#ip}" != "$v" ] && base=$v
    done
    {
        echo "| rate | tool | send Mbit/s | receive Mbit/s | datagrams/s sent | datagrams/s received | loss % | lost datagrams | receive-buffer drops | CPU s/s sender | CPU s/s receiver | CPU µs/datagram sender | CPU µs/datagram receiver |"
        echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    } >"$table"
    {
        echo "| rate | send | receive | CPU sender | CPU receiver | CPU/datagram sender | CPU/datagram receiver |"
        echo "|---|---:|---:|---:|---:|---:|---:|"
    } >"$ratios"
    for label in $rates; do
        rate=$label
        local iperf_rate=$label
        if [ "$label" = max ]; then
            rate=$MAX_RATE
            iperf_rate=0
        fi
        for v in "${variants[@]}"; do
            : >"$WORK/rows.$v"
        done
        for rep in $(seq 1 "$REPS"); do
            for v in "${variants[@]}"; do
                echo "vs-iperf: $buffers ${BUF_KB} KB, $LENGTH bytes, $label, $(variant_name "$v"), repetition $rep" >&2
                # Not in a pipeline: the runs record their servers in PIDS.
                case $v in
                rv*) run_ravelox "$rate" "$buffers" "$(variant_options "$v")" >"$WORK/row" ;;
                ip*) run_iperf "$iperf_rate" "$buffers" "$(variant_options "$v")" >"$WORK/row" ;;
                esac
                per_datagram <"$WORK/row" >>"$WORK/rows.$v"
            done
        done
        declare -A m=()
        for v in "${variants[@]}"; do
            for c in 1 2 3 4 5 6 7 8 9 10 11; do
                m[$v.$c]=$(col_median "$WORK/rows.$v" "$c")
            done
        done
        name=$label
        [ "$label" = max ] && name="max (Ravelox asked $MAX_RATE, iperf3 -b 0)"
        for v in "${variants[@]}"; do
            local drops=-
            [ "${v#rv}" != "$v" ] && drops=$(fmt "${m[$v.6]}" 0)
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n" "$name" \
                "$(variant_name "$v")" "$(fmt "${m[$v.1]}" 2)" "$(fmt "${m[$v.2]}" 2)" \
                "$(fmt "${m[$v.8]}" 0)" "$(fmt "${m[$v.9]}" 0)" "$(fmt "${m[$v.3]}" 3)" \
                "$(fmt "${m[$v.7]}" 0)" "$drops" "$(fmt "${m[$v.4]}" 3)" "$(fmt "${m[$v.5]}" 3)" \
                "$(fmt "${m[$v.10]}" 3)" "$(fmt "${m[$v.11]}" 3)" >>"$table"
        done
        for v in "${variants[@]}"; do
            if [ "${v#rv}" = "$v" ] || [ -z "$base" ]; then
                continue
            fi
            local rname=$name
            [ "${#variants[@]}" -gt 2 ] && rname="$name, $(variant_name "$v")"
            printf "| %s | %s | %s | %s | %s | %s | %s |\n" "$rname" \
                "$(ratio "${m[$v.1]}" "${m[$base.1]}")" "$(ratio "${m[$v.2]}" "${m[$base.2]}")" \
                "$(ratio "${m[$v.4]}" "${m[$base.4]}")" "$(ratio "${m[$v.5]}" "${m[$base.5]}")" \
                "$(ratio "${m[$v.10]}" "${m[$base.10]}")" "$(ratio "${m[$v.11]}" "${m[$base.11]}")" >>"$ratios"
        done
        unset m
    done
}

TABLE=$WORK/table.md
RATIOS=$WORK/ratios.md
measure set "$RATES" "$TABLE" "$RATIOS" rv ip

# The datagram rate at the smallest datagram both sides sustain.
SMALL_TABLE=$WORK/small.md
SMALL_RATIOS=$WORK/small-ratios.md
LENGTH=$SMALL_LENGTH measure set "$SMALL_RATES" "$SMALL_TABLE" "$SMALL_RATIOS" rv ip

# The ceiling with the offloads off and on, and with large buffers.
CEILING_IP=(ip)
[ "$IP_GSRO" = yes ] && CEILING_IP+=(ip_gsro)
CEILING_RV=(rv)
[ "$RV_OFFLOAD" = yes ] && CEILING_RV=(rv_off rv_on)
OFF_TABLE=$WORK/offload.md
OFF_RATIOS=$WORK/offload-ratios.md
measure set "$CEILING_RATES" "$OFF_TABLE" "$OFF_RATIOS" "${CEILING_RV[@]}" "${CEILING_IP[@]}"
BIG_TABLE=$WORK/big.md
BIG_RATIOS=$WORK/big-ratios.md
BUF_KB=$BIG_BUF_KB measure set "$CEILING_RATES" "$BIG_TABLE" "$BIG_RATIOS" "${CEILING_RV[@]}" ip

DEF_TABLE=$WORK/defaults.md
DEF_RATIOS=$WORK/defaults-ratios.md
measure defaults "$DEFAULT_RATES" "$DEF_TABLE" "$DEF_RATIOS" rv ip

echo "vs-iperf: idle responder, $IDLE_TIME s" >&2
# Measured from /proc after start-up (loading libraries and settings is not
# idling): the nanoseconds every thread of the process ran (schedstat), and
# how often they were scheduled, over IDLE_TIME seconds. (The clock ticks of
# /proc/<pid>/stat count in 10 ms steps: three of them are 0.1 % of 30 s.)
ip netns exec "$NS_S" "$CLI" respond --duration $((IDLE_TIME + 3)) >/dev/null 2>"$WORK/idle.err" &
IDLE_PID=$!
sleep 1
cpu_ns() { cat /proc/"$IDLE_PID"/task/*/schedstat | awk '{ ns += $1; runs += $3 } END { print ns, runs }'; }
read -r IDLE_NS0 IDLE_RUNS0 < <(cpu_ns) || die "idle responder failed: $(cat "$WORK/idle.err")"
sleep "$IDLE_TIME"
read -r IDLE_NS1 IDLE_RUNS1 < <(cpu_ns) || die "idle responder failed: $(cat "$WORK/idle.err")"
wait "$IDLE_PID" || die "idle responder failed: $(cat "$WORK/idle.err")"
IDLE=$(awk -v a="$IDLE_NS0" -v b="$IDLE_NS1" -v t="$IDLE_TIME" 'BEGIN { printf "%.6f", (b - a) / 1e9 / t }')
IDLE_PCT=$(awk -v v="$IDLE" 'BEGIN { printf "%.3f", v * 100 }')
IDLE_WAKES=$(awk -v a="$IDLE_RUNS0" -v b="$IDLE_RUNS1" -v t="$IDLE_TIME" 'BEGIN { printf "%.1f", (b - a) / t }')
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

CPU_MODEL=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
REPORT=$WORK/report.md
{
    echo "# Ravelox vs iperf3"
    echo
    echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')  "
    echo "Machine: ${CPU_MODEL:-unknown CPU}, $(nproc) cores, Linux $(uname -r)  "
    echo "Load average (1, 5, 15 min) before: $LOAD_BEFORE; after: $LOAD_AFTER  "
    echo "Both tools ran interleaved in this one run (Ravelox, then iperf3, per repetition), on the same link."
    echo "Tools: $("$CLI" --version), $(iperf3 --version | head -n 1)  "
    echo "Link: two network namespaces joined by a veth pair; ${LENGTH}-byte datagrams, ${TIME} s per run, median of ${REPS} interleaved runs per tool and rate; one direction (client -> server)."
    echo
    echo "## Both tools with ${BUF_KB} KB socket buffers"
    echo
    echo "Send and receive rates are each tool's own figures: Ravelox's summary averages"
    echo "(local_output_kbps, remote_input_kbps; its statistics skip the first reports), iperf3's"
    echo "sum_sent and sum_received. Lost datagrams: Ravelox remote_lost (the responder's sequence"
    echo "gaps), iperf3 lost_packets; loss %: Ravelox lost / sent datagrams (sent from the send"
    echo "rate over the measured time), iperf3 lost_percent (lost / sent datagrams)."
    echo "CPU: user + system seconds of the whole process (/usr/bin/time) per second of test."
    echo "Datagrams per second: the rate over the datagram length. CPU per datagram: CPU"
    echo "seconds per datagram sent (sender) or received (receiver), in microseconds."
    echo
    cat "$TABLE"
    echo
    echo "Ratios Ravelox / iperf3 (medians):"
    echo
    cat "$RATIOS"
    echo
    echo "## ${SMALL_LENGTH}-byte datagrams"
    echo
    echo "The datagrams per second both sides sustain with the smallest Ravelox datagram (its"
    echo "header alone); iperf3 with \`-l $SMALL_LENGTH\`, ${BUF_KB} KB buffers as above."
    echo
    cat "$SMALL_TABLE"
    echo
    cat "$SMALL_RATIOS"
    echo
    echo "## Offloads at the ceiling"
    echo
    if [ "$RV_OFFLOAD" = yes ]; then
        echo "Ravelox with \`--offload off\` (plain sends and receives) and \`--offload on\` (segmentation"
        echo "and receive offloads where the kernel grants them), ${LENGTH}-byte datagrams, ${BUF_KB} KB buffers."
        echo "Offloads are Ravelox's default, so the rows of the tables above without \`--offload\` have"
        echo "them on. With them on, a segmented buffer crosses a veth pair as one packet (as iperf3"
        echo "\`--gsro\`'s do): those are offload figures, though every datagram in a buffer is still"
        echo "numbered, checked and counted. The kernel counts a dropped coalesced buffer as one drop,"
        echo "so with offloads on the receive-buffer drops column counts buffers, not datagrams (the"
        echo "lost datagrams stay exact)."
    else
        echo "This ravelox-cli has no \`--offload\`: its rows are Ravelox as it comes."
    fi
    if [ "$IP_GSRO" = yes ]; then
        echo "iperf3 \`--gsro\` figures are offload figures: its segmentation buffers cross a veth pair"
        echo "unsegmented, so they are no datagram rate of the link."
    else
        echo "The installed iperf3 has no \`--gsro\`: no iperf3 offload figures."
    fi
    echo
    cat "$OFF_TABLE"
    echo
    cat "$OFF_RATIOS"
    echo
    echo "## ${BIG_BUF_KB} KB buffers at the ceiling"
    echo
    echo "Ravelox \`--recv-buf $BIG_BUF_KB --send-buf $BIG_BUF_KB\`, iperf3 \`-w ${BIG_BUF_KB}K\` (4M),"
    echo "${LENGTH}-byte datagrams; the loss % column is the loss at the ceiling."
    echo
    cat "$BIG_TABLE"
    echo
    cat "$BIG_RATIOS"
    echo
    echo "## Each tool's defaults"
    echo
    echo "Nothing given but rate and datagram length (Ravelox: its compiled-in socket buffers;"
    echo "iperf3: no -w). Receive-buffer drops: datagrams the responder's own socket dropped,"
    echo "as it reported them (remote_rcvbuf_drops); they are part of the lost datagrams."
    echo
    cat "$DEF_TABLE"
    echo
    cat "$DEF_RATIOS"
    echo
    echo "## Failed runs"
    echo
    if [ -s "$WORK/failed-runs" ]; then
        echo "Ravelox test runs that failed and were repeated once:"
        echo
        sed 's/^/    /' "$WORK/failed-runs"
    else
        echo "None."
    fi
    echo
    echo "## Idle"
    echo
    echo "Idle responder (\`ravelox-cli respond\`, nothing to answer): $IDLE CPU s/s ($IDLE_PCT % of a core) over ${IDLE_TIME} s, measured after start-up from the run time of its threads (/proc/<pid>/task/*/schedstat); its threads were scheduled $IDLE_WAKES times a second."
} >"$REPORT"
cat "$REPORT"
cp "$REPORT" "$RESULTS"
echo "vs-iperf: written to $RESULTS" >&2
