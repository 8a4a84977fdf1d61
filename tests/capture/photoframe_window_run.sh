#!/usr/bin/env bash
# Runs inside xvfb-run: `qel run` on the photo-frame screen in a 540x960 window, clicked as a
# person would with xdotool: allow storage, press the capture control, save the preview,
# then capture again and cancel, and end the run with Esc.
# Usage: photoframe_window_run.sh QEL OUT_DIR
set -euo pipefail
qel=$1
out=$2
mkdir -p "$out"
SDL_AUDIODRIVER=dummy "$qel" run --screen Photoframe --size 540x960 --frames 3000 \
  --data-dir "$out/phone" --out "$out/trace" >"$out/qel.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
win=$(timeout 20 xdotool search --sync --name "QEL AR" | head -1)
click() {  # x y, in window pixels from the top-left
  xdotool mousemove --window "$win" "$1" "$2" sleep 0.1 mousedown 1 sleep 0.1 mouseup 1
}
sleep 1
click 270 488  # the system dialog's "Allow" (the screen asks for storage)
sleep 0.7
click 270 800  # the capture control
sleep 1.2
click 394 850  # the preview's save control
sleep 4        # the save, then the success dialog's 2.2 s
click 270 800  # capture again
sleep 1.2
click 146 850  # the preview's cancel control
sleep 0.5
xdotool key --window "$win" Escape
wait $pid
trap - EXIT
