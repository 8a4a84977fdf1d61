#!/usr/bin/env bash
# Drives `qel run` to the VR screen in a virtual X server as a person would: key 5 puts the
# 360-degree marker into the camera's view, a click on the description screen's go-ahead opens
# the VR screen in headset view, V switches to phone view, a right-button drag of 120 pixels
# to the right and 40 up turns the phone. Run under xvfb-run; usage: window_vr_look.sh QEL
# OUT_DIR. The trace and the last picture are left in OUT_DIR for the caller.
set -euo pipefail
qel=$1 out=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/window_run.sh"
start_qel "$out" --screen AR --size 540x960 --frames 100000 --last-picture "$out/last.png"
wait_for '"event":"recognition.enabled"'
xdotool key --window "$win" 5
wait_for '"scene.load","name":"Description"'
# "はじめる", pressed again (as a person would) while the screen is still fading in
for _ in $(seq 20); do
  click 270 815
  sleep 1
  grep -q '"scene.request","name":"VR"' "$out/trace.jsonl" && break
done
wait_for '"scene.load","name":"VR"'
wait_for '"xr.device","device":"Cardboard","enabled":true'  # the start's switch is done
xdotool key --window "$win" v
wait_for '"fov":75'
xdotool mousemove --window "$win" 200 500 sleep 0.1 mousedown 3 sleep 0.1 \
  mousemove --window "$win" 260 480 sleep 0.1 mousemove --window "$win" 320 460 sleep 0.1 \
  mouseup 3
wait_for "window: the phone looks"
finish
