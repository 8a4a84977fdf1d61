#!/usr/bin/env bash
# Runs inside xvfb-run: `qel run` on the photo-frame screen in a 540x960 window, clicked as a
# person would with xdotool: allow storage, press the capture control, save the preview,
# then capture again and cancel, and end the run with Esc.
# Usage: photoframe_window_run.sh QEL OUT_DIR
set -euo pipefail
qel=$1
out=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/window_run.sh"
start_qel "$out/trace" --screen Photoframe --size 540x960 --frames 3000 --data-dir "$out/phone"
wait_for "window: the system asks"
click 270 488  # the system dialog's "Allow" (the screen asks for storage)
wait_for '"permission.request"'
click 270 800  # the capture control
wait_for '"event":"file.write","path":"persistent/ScreenShot'
sleep 0.5      # the picture read back into the preview
click 394 850  # the preview's save control
wait_for '"event":"photo.check"'
wait_for '"setting":"AutoRotation"'  # the success dialog gone, the orientation free again
click 270 800  # capture again
wait_for '"event":"file.write","path":"persistent/ScreenShot' 2
sleep 0.5
click 146 850  # the preview's cancel control
sleep 0.5
finish
