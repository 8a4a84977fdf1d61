#!/usr/bin/env bash
# Runs inside xvfb-run: `qel run` on the title screen in a 540x960 window, answered and
# clicked as a person would with xdotool: allow the camera, close the notice once the intro
# is over, keep a grab of the window (ffmpeg) as title.png, press the start control, and end
# the run with Esc once the AR screen has had a moment.
# Usage: top_window_run.sh QEL OUT_DIR
set -euo pipefail
qel=$1
out=$2
mkdir -p "$out"
SDL_AUDIODRIVER=dummy "$qel" run --screen Top --size 540x960 --frames 3000 \
  --data-dir "$out/phone" --out "$out/trace" >"$out/qel.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
win=$(timeout 20 xdotool search --sync --name "QEL AR" | head -1)
click() {  # x y, in window pixels from the top-left
  xdotool mousemove --window "$win" "$1" "$2" sleep 0.1 mousedown 1 sleep 0.1 mouseup 1
}
sleep 1
click 270 488  # the system dialog's "Allow" (the title screen asks for the camera)
sleep 4        # the intro: the notice is in by 3.8 s after the screen opened
click 270 620  # the notice's close control
sleep 1
eval "$(xdotool getwindowgeometry --shell "$win")"
ffmpeg -loglevel error -y -f x11grab -video_size 540x960 -i "$DISPLAY+$X,$Y" -frames:v 1 \
  "$out/title.png"
click 270 540  # the start control
sleep 1
xdotool key --window "$win" Escape
wait $pid
trap - EXIT
