#!/usr/bin/env bash
# Runs inside xvfb-run: `qel run` on the title screen in a 540x960 window, answered and
# clicked as a person would with xdotool: allow the camera, close the notice once the intro
# is over, keep a grab of the window (ffmpeg) as title.png, press the start control, and end
# the run with Esc once the AR screen has opened.
# Usage: top_window_run.sh QEL OUT_DIR
set -euo pipefail
qel=$1
out=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/window_run.sh"
start_qel "$out/trace" --screen Top --size 540x960 --frames 3000 --data-dir "$out/phone"
wait_for "window: the system asks"
click 270 488  # the system dialog's "Allow" (the title screen asks for the camera)
wait_for '"permission.request"'
sleep 4        # the intro: the notice is in by 3.8 s after the screen opened
click 270 620  # the notice's close control
sleep 1
eval "$(xdotool getwindowgeometry --shell "$win")"
ffmpeg -loglevel error -y -f x11grab -video_size 540x960 -i "$DISPLAY+$X,$Y" -frames:v 1 \
  "$out/title.png"
click 270 540  # the start control
wait_for '"scene.load","name":"AR"'
finish
