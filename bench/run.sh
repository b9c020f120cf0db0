#!/usr/bin/env bash
# Quorvel's benchmarks: builds a Release build with them in build-bench/, starts an
# X display of its own (Xvfb) on a free number, runs every scenario five times and
# prints the median of each figure beside its goal. About seven minutes, and a few
# more when the build is new.
#   bench/run.sh                 # everything
#   bench/run.sh receive log     # only these groups: receive remote views log save autosend echo startup reconnect formats
#   bench/run.sh longlog         # not among "everything": 20 million log lines and 1 GB received, once each
#                                # (about 20 minutes; LONGLOG_LINES and LONGLOG_BYTES make them smaller)
# Needs nothing running beside it: the figures are CPU times, and a busy machine
# inflates them (the load average is printed before and after).
set -euo pipefail
cd "$(dirname "$0")/.."

groups=("$@")
((${#groups[@]})) || groups=(receive remote views log save autosend echo startup reconnect formats)
wants() { [[ " ${groups[*]} " == *" $1 "* ]]; }

# What the benchmarks need beyond scripts/setup.sh: an X server without a screen,
# the X client library the start-up scenario watches the display with, and Google
# Benchmark for formats_bench, and ser2net for the remote port.
packages=(cmake g++ make pkgconf qt6-base-dev fonts-nanum xvfb libxcb1-dev libbenchmark-dev ser2net)
scripts/install-packages.sh "${packages[@]}"

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorvel_bench formats_bench >/dev/null
bench="$build/bench/quorvel_bench"

work=$(mktemp -d)
display=""
for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        display=$n
        break
    fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.05
done
mkdir -m 700 "$work/runtime"
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"

# CPU figures of a 1 ms stream vary by a third from run to run on a virtual machine,
# hence five runs and their median.
runs=5

# run NAME ARGS...: $runs runs of one scenario, their output in $work/NAME.1, .2...
run() {
    local name=$1
    shift
    for i in $(seq "$runs"); do
        "$bench" "$@" >"$work/$name.$i"
    done
}

# median NAME KEY: the middle of the runs' values.
median() {
    cat "$work/$1".* | awk -v key="$2" '$1 == key { print $2 }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# ratio NAME FLOOR KEY: NAME's median against FLOOR's, both of this run: the floor
# moves with the machine's load from run to run, the ratio much less.
ratio() {
    awk -v a="$(median "$1" "$3")" -v b="$(median "$2" "$3")" 'BEGIN { print (b > 0 ? a / b : -1) }'
}

# row LABEL VALUE GOAL-TEXT TEST: TEST is an awk condition on v (the value), or "-"
# when the figure has no goal. Numbers are shown to three significant digits.
row() {
    local label=$1 value=$2 goal=$3 test=$4 met="-" shown=$2
    if [[ "$value" =~ ^-?[0-9.]+(e[-+]?[0-9]+)?$ ]]; then
        shown=$(awk -v v="$value" 'BEGIN { if (v == int(v) && v >= 1000) printf "%d", v; else printf "%.3g", v }')
    fi
    if [ "$test" != "-" ]; then
        met=$(awk -v v="$value" "BEGIN { print (($test) ? \"yes\" : \"NO\") }")
    fi
    printf '| %-56s | %15s | %-20s | %-4s |\n' "$label" "$shown" "$goal" "$met"
}

header() {
    printf '\n%s\n' "$1"
    printf '| %-56s | %15s | %-20s | %-4s |\n' "figure" "measured" "goal" "met?"
    printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..58})" "$(printf -- '-%.0s' {1..17})" \
        "$(printf -- '-%.0s' {1..22})" "$(printf -- '-%.0s' {1..6})"
}

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
    "Debian $(cat /etc/debian_version), Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo '?')"
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Medians of $runs runs. CPU is user+sys of the whole process while it receives; memory is its peak RSS."

if wants receive; then
    # Each run of the window next to a run of the floor, so that both meet the same
    # load of the machine.
    for i in $(seq "$runs"); do
        "$bench" receive 1048576 64 0 >"$work/flood.$i"
        "$bench" reference 1048576 64 0 >"$work/flood_floor.$i"
        "$bench" receive 102400 8 1000 >"$work/chunks.$i"
        "$bench" reference 102400 8 1000 >"$work/chunks_floor.$i"
    done
    header "Receive: 1 MiB in 64-byte chunks, no pause"
    row "CPU per MB (s)" "$(median flood cpu_s_per_mb)" "<= 0.07" "v <= 0.07"
    row "  of which in the kernel (s)" "$(median flood sys_s_per_mb)" "-" -
    row "  of which the window's thread (s)" "$(median flood window_thread_s_per_mb)" "-" -
    row "  of which the port's reader thread (s)" "$(median flood reader_thread_s_per_mb)" "-" -
    row "  of which Qt's other threads (s)" "$(median flood other_threads_s_per_mb)" "-" -
    row "the same read by a bare blocking-read loop: floor (s)" "$(median flood_floor cpu_s_per_mb)" "-" -
    row "  of which in the kernel (s)" "$(median flood_floor sys_s_per_mb)" "-" -
    row "CPU per MB against the floor (times)" "$(ratio flood flood_floor cpu_s_per_mb)" "<= 2" "v <= 2"
    row "wall time until everything is read (s)" "$(median flood wall_s)" "-" -
    row "peak memory (MB)" "$(median flood peak_mb)" "< 36" "v < 36"
    sent=$(median flood bytes_sent) logged=$(median flood bytes_logged)
    row "bytes logged (sum of the receive lines' counts) / sent" "$logged/$sent" "equal" "$logged == $sent"
    header "Receive: 100 KiB in 8-byte chunks, 1 ms apart"
    row "CPU per MB (s)" "$(median chunks cpu_s_per_mb)" "<= 3" "v <= 3"
    row "  of which in the kernel (s)" "$(median chunks sys_s_per_mb)" "-" -
    row "  of which the window's thread (s)" "$(median chunks window_thread_s_per_mb)" "-" -
    row "  of which the port's reader thread (s)" "$(median chunks reader_thread_s_per_mb)" "-" -
    row "  of which Qt's other threads (s)" "$(median chunks other_threads_s_per_mb)" "-" -
    row "the same read by a bare blocking-read loop: floor (s)" "$(median chunks_floor cpu_s_per_mb)" "-" -
    row "  of which in the kernel (s)" "$(median chunks_floor sys_s_per_mb)" "-" -
    row "CPU per MB against the floor (times)" "$(ratio chunks chunks_floor cpu_s_per_mb)" "<= 1.5" "v <= 1.5"
    row "wall time until everything is read (s)" "$(median chunks wall_s)" "-" -
    row "of which after the last byte was sent (s)" "$(median chunks lag_s)" "<= 0.1 (none waits)" "v <= 0.1"
    row "receive events (lines)" "$(median chunks receive_lines)" "-" -
    row "peak memory (MB)" "$(median chunks peak_mb)" "< 36" "v < 36"
    sent=$(median chunks bytes_sent) logged=$(median chunks bytes_logged)
    row "bytes logged (sum of the receive lines' counts) / sent" "$logged/$sent" "equal" "$logged == $sent"
fi

if wants remote; then
    # The same binary flood from the pseudo-terminal and over rfc2217:// from ser2net
    # serving it, run after run, so that both meet the same load of the machine.
    for i in $(seq "$runs"); do
        "$bench" remote 1048576 64 local >"$work/rlocal.$i"
        "$bench" remote 1048576 64 rfc2217 >"$work/rnet.$i"
    done
    header "Receive over rfc2217:// from ser2net: 1 MiB of binary data (a quarter 0xFF) in 64-byte chunks, --capture"
    row "from the pseudo-terminal itself: CPU per MB (s)" "$(median rlocal cpu_s_per_mb)" "-" -
    row "over rfc2217:// from ser2net on this machine: CPU per MB (s)" "$(median rnet cpu_s_per_mb)" "-" -
    row "  of which the port's reader thread (s)" "$(median rnet reader_thread_s_per_mb)" "-" -
    row "  over rfc2217:// against the pseudo-terminal (times)" "$(ratio rnet rlocal cpu_s_per_mb)" "<= 1.5" "v <= 1.5"
    row "wall time until everything is read, local / rfc2217 (s)" "$(median rlocal wall_s) / $(median rnet wall_s)" "-" -
    for name in rlocal rnet; do
        exact=$(median $name capture_exact)
        row "  $name: bytes captured / sent ($(median $name bytes_ff_sent) of them 0xFF)" \
            "$(median $name bytes_captured)/$(median $name bytes_sent)" "equal, every byte" "$exact == 1"
    done
fi

if wants views; then
    # The receive log's other views against its text view: each run of a view next
    # to a run of the text view, so that all meet the same load of the machine.
    for i in $(seq "$runs"); do
        for stream in "flood 1048576 64 0" "chunks 102400 8 1000"; do
            set -- $stream
            "$bench" receive "$2" "$3" "$4" >"$work/v$1_text.$i"
            "$bench" receive "$2" "$3" "$4" hex previous >"$work/v$1_hex.$i"
            "$bench" receive "$2" "$3" "$4" hexdump send >"$work/v$1_dump.$i"
        done
    done
    run vlog_text log 1000000
    run vlog_hex log 1000000 hex day
    for stream in flood chunks; do
        if [ "$stream" = flood ]; then
            header "Receive log views: 1 MiB in 64-byte chunks, no pause"
        else
            header "Receive log views: 100 KiB in 8-byte chunks, 1 ms apart"
        fi
        row "text view, CPU per MB (s)" "$(median "v${stream}_text" cpu_s_per_mb)" "-" -
        row "hex, times since the previous line: CPU per MB (s)" "$(median "v${stream}_hex" cpu_s_per_mb)" "-" -
        row "  against the text view (times)" "$(ratio "v${stream}_hex" "v${stream}_text" cpu_s_per_mb)" "<= 1.5" \
            "v <= 1.5"
        row "hex and text, times after the send: CPU per MB (s)" "$(median "v${stream}_dump" cpu_s_per_mb)" "-" -
        row "  against the text view (times)" "$(ratio "v${stream}_dump" "v${stream}_text" cpu_s_per_mb)" "<= 1.5" \
            "v <= 1.5"
        row "peak memory, text / hex / hex and text (MB)" "$(median "v${stream}_text" peak_mb) / $(median \
            "v${stream}_hex" peak_mb) / $(median "v${stream}_dump" peak_mb)" "-" -
        for view in text hex dump; do
            sent=$(median "v${stream}_$view" bytes_sent) logged=$(median "v${stream}_$view" bytes_logged)
            row "  $view: bytes logged / sent" "$logged/$sent" "equal" "$logged == $sent"
        done
    done
    header "Receive log views: 1,000,000 receive lines"
    row "memory per line, text view (bytes)" "$(median vlog_text bytes_per_line)" "-" -
    row "memory per line, hex view with the time of day (bytes)" "$(median vlog_hex bytes_per_line)" \
        "text's + 0.5 (none)" "v <= $(median vlog_text bytes_per_line) + 0.5"
    row "switch text to hex, a line selected (ms)" "$(median vlog_text switch_hex_ms)" "<= 16 (a frame)" "v <= 16"
    row "switch hex to hex and text (ms)" "$(median vlog_text switch_hexdump_ms)" "<= 16 (a frame)" "v <= 16"
    row "show the times since the previous line (ms)" "$(median vlog_text switch_times_ms)" "<= 16 (a frame)" \
        "v <= 16"
    row "back to text without times (ms)" "$(median vlog_text switch_text_ms)" "<= 16 (a frame)" "v <= 16"
    row "the same lines stay in view" "$(median vlog_text switch_keeps_lines)" "1" "v == 1"
    row "a view of new lines painted in hex with times, CPU (ms)" "$(median vlog_hex repaint_ms)" \
        "text's: $(median vlog_text repaint_ms)" -
fi

if wants log; then
    run log log 1000000
    header "Receive log: 1,000,000 receive lines of $(median log mean_line_chars) characters"
    row "memory the log adds per line (bytes)" "$(median log bytes_per_line)" "< 150" "v < 150"
    row "appending: a batch of 1000 lines, first 100,000 (ms)" "$(median log first_batch_ms)" "-" -
    row "appending: a batch of 1000 lines, last 100,000 (ms)" "$(median log last_batch_ms)" "-" -
    row "appending: last against first" "$(median log last_vs_first)" "<= 1.2 (flat)" "v <= 1.2"
    row "scroll to the top, Ctrl+Home (ms)" "$(median log scroll_top_ms)" "<= 16 (a frame)" "v <= 16"
    row "scroll to the end, Ctrl+End (ms)" "$(median log scroll_end_ms)" "<= 16 (a frame)" "v <= 16"
    row "scroll bar to the middle (ms)" "$(median log scroll_middle_ms)" "<= 16 (a frame)" "v <= 16"
    row "select a line with the mouse and copy it (ms)" "$(median log select_copy_mouse_ms)" "<= 16 (a frame)" \
        "v <= 16 && $(median log select_copy_mouse_ok) == 1"
    row "select a line with the keyboard and copy it (ms)" "$(median log select_copy_keyboard_ms)" \
        "<= 16 (a frame)" "v <= 16 && $(median log select_copy_keyboard_ok) == 1"
    row "paint a view of new lines, CPU (ms)" "$(median log repaint_ms)" "-" -
fi

if wants save; then
    run save save 1000000
    header "Save As of a receive log of 1,000,000 lines"
    row "without times: until the file is in place (s)" "$(median save save_plain_s)" "< 2" "v < 2"
    row "with times: until the file is in place (s)" "$(median save save_times_s)" "< 2" "v < 2"
    row "file without / with times (MB)" "$(median save save_plain_mb) / $(median save save_times_mb)" "-" -
fi

if wants autosend; then
    run send100 autosend 100 30
    run send10 autosend 10 10
    header "Auto-send, as the device sees it"
    row "100 ms for 30 s: mean interval's error (%)" "$(median send100 mean_error_pct)" "within 1%" \
        "v >= -1 && v <= 1"
    row "100 ms for 30 s: intervals within 5 ms of the mean (%)" "$(median send100 within_5ms_pct)" ">= 99" "v >= 99"
    row "100 ms for 30 s: worst interval's distance (ms)" "$(median send100 worst_ms)" "-" -
    row "10 ms for 10 s: mean interval's error (%)" "$(median send10 mean_error_pct)" "no drift (within 1%)" \
        "v >= -1 && v <= 1"
    row "10 ms for 10 s: ticks / ticks the time allows" "$(median send10 ticks)/$(median send10 expected_ticks)" \
        "equal (none lost)" "$(median send10 ticks) >= $(median send10 expected_ticks)"
fi

if wants echo; then
    run echo_loop echo loopback
    run echo_far echo farend
    header "The longest line (32,768 bytes, ASCII) sent to a device that echoes while it is written to"
    row "built-in loopback device: until all of it came back (ms)" "$(median echo_loop echo_ms)" "< 1000" "v < 1000"
    row "  bytes back (sum of the receive lines' counts) / sent" \
        "$(median echo_loop bytes_back)/$(median echo_loop bytes_sent)" "equal" \
        "$(median echo_loop bytes_back) == $(median echo_loop bytes_sent) && $(median echo_loop send_logged) == 1"
    row "a far-end process that echoes: until all came back (ms)" "$(median echo_far echo_ms)" "< 1000" "v < 1000"
    row "  bytes back (sum of the receive lines' counts) / sent" \
        "$(median echo_far bytes_back)/$(median echo_far bytes_sent)" "equal" \
        "$(median echo_far bytes_back) == $(median echo_far bytes_sent) && $(median echo_far send_logged) == 1"
    row "  CPU of the window meanwhile (ms)" "$(median echo_far cpu_ms)" "-" -
fi

if wants longlog; then
    # Once each: the figures are a log's growth over a long session, and they take
    # minutes.
    lines=${LONGLOG_LINES:-20000000} bytes=${LONGLOG_BYTES:-1073741824}
    every=$runs runs=1
    run longlog longlog "$lines"
    run longreceive receive "$bytes" 4096 0
    runs=$every
    header "A log of $lines lines of about 70 bytes received, most of it in the log's file"
    row "peak memory (MB)" "$(median longlog peak_mb)" "< 100" "v < 100"
    row "memory before the first line / after the last (MB)" \
        "$(median longlog rss_before_mb) / $(median longlog rss_after_add_mb)" "-" -
    row "the log's file on disk (MB)" "$(median longlog file_mb)" "-" -
    row "adding a line, shown a batch a frame: first million (us)" "$(median longlog first_line_us)" "-" -
    row "adding a line: last million (us)" "$(median longlog last_line_us)" "-" -
    row "  last against first" "$(median longlog last_vs_first)" "<= 1.2 (flat)" "v <= 1.2"
    row "scroll to the top, Ctrl+Home (ms)" "$(median longlog scroll_top_ms)" "<= 16 (a frame)" "v <= 16"
    row "scroll to the end, Ctrl+End (ms)" "$(median longlog scroll_end_ms)" "<= 16 (a frame)" "v <= 16"
    row "scroll bar to any line: median / slowest of 50 (ms)" \
        "$(median longlog scroll_any_median_ms) / $(median longlog scroll_any_max_ms)" "<= 16 (a frame)" \
        "$(median longlog scroll_any_max_ms) <= 16"
    row "scroll bar dragged top to bottom: median / slowest move (ms)" \
        "$(median longlog drag_median_ms) / $(median longlog drag_max_ms)" "<= 16 (a frame)" \
        "$(median longlog drag_max_ms) <= 16"
    row "a larger font: the window held (ms)" "$(median longlog font_change_ms)" "<= 16 (a frame)" "v <= 16"
    row "  longest pause of the window while the lines are measured again (ms)" \
        "$(median longlog font_change_pause_ms)" "<= 33 (two frames)" "v <= 33"
    row "Save As of the whole log (s)" "$(median longlog save_s)" "-" -
    row "  per million lines (s)" "$(median longlog save_s_per_million)" "< 2" "v < 2"
    header "$bytes bytes received from a pseudo-terminal in 4096-byte chunks, no pause"
    row "peak memory (MB)" "$(median longreceive peak_mb)" "< 100" "v < 100"
    row "CPU per MB (s)" "$(median longreceive cpu_s_per_mb)" "-" -
    sent=$(median longreceive bytes_sent) logged=$(median longreceive bytes_logged)
    row "bytes logged (sum of the receive lines' counts) / sent" "$logged/$sent" "equal" "$logged == $sent"
fi

if wants startup; then
    run startup startup
    header "Start-up of the program (build-bench/src/app/quorvel)"
    row "from process start to its window on screen (ms)" "$(median startup startup_ms)" "-" -
    row "memory of the idle window (MB)" "$(median startup idle_rss_mb)" "< 36" "v < 36"
fi

if wants reconnect; then
    run reconnect reconnect 10
    header "Reconnecting: the device gone for 10 s, then back"
    row "CPU over 10 s of waiting (s)" "$(median reconnect wait_cpu_s)" "next to nothing" "v < 0.1"
    row "  as a share of one core (%)" "$(median reconnect wait_cpu_percent)" "-" -
    row "  wake-ups of the process a second" "$(median reconnect wait_wakeups_per_s)" "-" -
    row "from the device back to the port open (ms)" "$(median reconnect reopen_ms)" "< 1000" "v < 1000"
fi

echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

if wants formats; then
    echo
    echo "Send-line formats on the longest line (formats_bench; each step runs once a keystroke):"
    "$build/bench/formats_bench" --benchmark_min_time=0.05 2>/dev/null | sed -n '/^-----/,$p'
fi
