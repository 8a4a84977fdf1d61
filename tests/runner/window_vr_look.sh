#!/usr/bin/env bash
# Drives `qel run` to the VR screen in a virtual X server as a person would: key 5 puts the
# 360-degree marker into the camera's view, a click on the description screen's go-ahead opens
# the VR screen in headset view, V switches to phone view, a right-button drag of 120 pixels
# to the right and 40 up turns the phone. Run under xvfb-run; usage: window_vr_look.sh QEL
# OUT_DIR PANORAMA_DIR MAKE_MOVIE (the panorama's content folder with its media staged, and
# the build's movie maker). The trace and the last picture are left in OUT_DIR for the caller.
#
# The sample panorama's end returns to the AR screen four seconds in, sooner than a slow
# machine may get through the steps, so the run serves its content packed again with a
# two-minute movie (longer than the waits on the VR screen put together): whatever the speed
# of the machine, every step happens on the VR screen.
set -euo pipefail
qel=$1 out=$2 panorama=$3 make_movie=$4
source "$(dirname "${BASH_SOURCE[0]}")/../support/window_run.sh"
[[ -f "$panorama/templates.json" ]] || { echo "no panorama content in $panorama" >&2; exit 1; }
rm -rf "$out/long" && mkdir -p "$out/long"
cp -r "$panorama" "$out/long/pano01"
"$make_movie" panorama "$out/long/pano01/pano.mp4" --seconds 120 --fps 1 >"$out/pack.log"
"$qel" pack "$out/long/pano01" "$out/content" >>"$out/pack.log"
start_qel "$out" --screen AR --size 540x960 --frames 100000 --serve "$out/content" \
  --last-picture "$out/last.png"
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
