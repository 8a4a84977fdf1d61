#!/usr/bin/env bash
# Drives `qel run` in a virtual X server as a person would: answers the camera question with
# Deny and the storage question with Allow by mouse, then turns the phone with R. Run under
# xvfb-run; usage: window_clicks.sh QEL OUT_DIR. The trace is left in OUT_DIR for the caller.
set -euo pipefail
qel=$1 out=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/window_run.sh"
start_qel "$out" --screen Permission --size 270x480 --frames 100000
wait_for "take pictures"
# The 270x480 dialog's buttons, from the top: Allow about y 244, Deny about y 276.
click 135 276
wait_for "access photos"
click 135 244
wait_for '"scene.request","name":"Top"'
xdotool key --window "$win" r
wait_for '"value":"LandscapeLeft"'
sleep 0.5
xdotool getwindowgeometry "$win" | grep -q "Geometry: 480x270" ||
  { echo "the window did not turn: $(xdotool getwindowgeometry "$win")" >&2; exit 1; }
finish
