#!/usr/bin/env bash
# Drives `qel run` on the full-screen movie screen in a virtual X server as a person would: a
# mouse click on the playing movie brings its hidden controls back, a click on their back
# control leaves for the AR screen. Run under xvfb-run; usage: window_movie_taps.sh QEL OUT_DIR.
# The trace and the last picture are left in OUT_DIR for the caller.
set -u
qel=$1 out=$2
SDL_AUDIODRIVER=dummy "$qel" run --screen FullScreenMovie --size 270x480 --frames 100000 \
  --out "$out" --last-picture "$out/last.png" >"$out/log.txt" 2>&1 &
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

wait_for '"type":"FirstFrameReady"' || exit 1
window=$(xdotool search --sync --name "QEL AR" | head -1)
xdotool mousemove --window "$window" 135 240 click 1
sleep 0.3
# The back control sits in the top right corner of the 270x480 screen.
xdotool mousemove --window "$window" 245 25 click 1
wait_for '"scene.load","name":"AR"' || exit 1
xdotool key --window "$window" Escape
wait $pid
