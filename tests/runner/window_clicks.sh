#!/usr/bin/env bash
# Drives `qel run` in a virtual X server as a person would: answers the camera question with
# Deny and the storage question with Allow by mouse, then turns the phone with R. Run under
# xvfb-run; usage: window_clicks.sh QEL OUT_DIR. The trace is left in OUT_DIR for the caller.
set -u
qel=$1 out=$2
SDL_AUDIODRIVER=dummy "$qel" run --screen Permission --size 270x480 --frames 100000 \
  --out "$out" >"$out/log.txt" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT

wait_for() {  # a text in the trace, for up to 30 s
  for _ in $(seq 600); do
    grep -q "$1" "$out/trace.jsonl" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "never traced: $1" >&2
  return 1
}

wait_for "take pictures" || exit 1
window=$(xdotool search --sync --name "QEL AR" | head -1)
# The 270x480 dialog's buttons, from the top: Allow about y 244, Deny about y 276.
xdotool mousemove --window "$window" 135 276 click 1
wait_for "access photos" || exit 1
xdotool mousemove --window "$window" 135 244 click 1
wait_for '"scene.request","name":"Top"' || exit 1
xdotool key --window "$window" r
wait_for '"value":"LandscapeLeft"' || exit 1
sleep 0.5
xdotool getwindowgeometry "$window" | grep -q "Geometry: 480x270" ||
  { echo "the window did not turn: $(xdotool getwindowgeometry "$window")" >&2; exit 1; }
xdotool key --window "$window" Escape
wait $pid
