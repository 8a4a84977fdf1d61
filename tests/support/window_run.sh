# Sourced by the scripts that drive `qel run` in a virtual X server (xvfb-run) as a person
# would. Each step waits for what the trace says has happened rather than for a fixed time,
# so a slow or busy machine only makes a run longer.
#
#   start_qel TRACE_DIR ARGS...  starts `$qel run ARGS --out TRACE_DIR` (its output in
#                                TRACE_DIR/qel.log), killed when the script exits, and sets $win
#                                to its window
#   wait_for TEXT [COUNT]        until TEXT is in COUNT (default 1) lines of the trace, 30 s at
#                                the most
#   click X Y                    a press and release at window pixels from the top-left
#   finish                       Esc, then waits for qel to end (its exit status)

start_qel() {
  trace_dir=$1
  shift
  mkdir -p "$trace_dir"
  SDL_AUDIODRIVER=dummy "$qel" run "$@" --out "$trace_dir" >"$trace_dir/qel.log" 2>&1 &
  qel_pid=$!
  trap 'kill $qel_pid 2>/dev/null || true' EXIT
  win=$(timeout 30 xdotool search --sync --name "QEL AR" | head -1)
  [[ -n "$win" ]] || { echo "qel run opened no window" >&2; return 1; }
}

wait_for() {
  local want=${2:-1}
  for _ in $(seq 600); do
    [[ $(grep -c -- "$1" "$trace_dir/trace.jsonl" 2>/dev/null || true) -ge $want ]] && return 0
    sleep 0.05
  done
  echo "never traced ($want times): $1" >&2
  return 1
}

click() {
  xdotool mousemove --window "$win" "$1" "$2" sleep 0.1 mousedown 1 sleep 0.1 mouseup 1
}

finish() {
  xdotool key --window "$win" Escape
  local status=0
  wait "$qel_pid" || status=$?
  trap - EXIT
  return $status
}
