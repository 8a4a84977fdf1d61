#!/usr/bin/env bash
# Drives `qel run` on the full-screen movie screen in a virtual X server as a person would: a
# mouse click on the playing movie brings its hidden controls back, a click on their back
# control leaves for the AR screen. Run under xvfb-run; usage: window_movie_taps.sh QEL OUT_DIR.
# The trace and the last picture are left in OUT_DIR for the caller.
set -euo pipefail
qel=$1 out=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/window_run.sh"
start_qel "$out" --screen FullScreenMovie --size 270x480 --frames 100000 \
  --last-picture "$out/last.png"
wait_for '"type":"FirstFrameReady"'
click 135 240
sleep 0.3
# The back control sits in the top right corner of the 270x480 screen.
click 245 25
wait_for '"scene.load","name":"AR"'
finish
