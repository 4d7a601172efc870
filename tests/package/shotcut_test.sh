#!/usr/bin/env bash
# Checks the filter's Shotcut controls as the installed package leaves them
# (prefix /usr: the module in /usr/lib/frei0r-1, the QML in
# /usr/share/shotcut/qml/filters/pelvorLevelsCmyk, pelvor-render on PATH). No
# FREI0R_PATH: MLT and Shotcut must find everything where they look by
# themselves.
#   a. melt renders a Shotcut 22.12 project that uses the filter (shotcut:filter
#      naming our folder's filter, the parameters by index as the controls set
#      them: '0' the mode text, '1'..'8' level / 255), once in levels and once
#      in threshold mode, and every frame equals pelvor-render's frame for the
#      same input and levels, byte for byte.
#   b. Shotcut itself, started under Xvfb on that project, adds the filter to
#      its list ("added filter" for ours, on stderr and in its log file) and
#      reports no QML error in our folder.
# Prints "ok ..." for each check that passes and "FAIL ..." for each that does
# not; exits non-zero when any fails.
set -uo pipefail
export LC_ALL=C
unset FREI0R_PATH

folder=/usr/share/shotcut/qml/filters/pelvorLevelsCmyk
width=160
height=120
frames=5

for tool in melt ffmpeg pelvor-render shotcut xvfb-run dbus-run-session python3 setsid; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed"; exit 1; }
done
for file in meta.qml ui.qml; do
  [ -f "$folder/$file" ] || { echo "FAIL not installed: $folder/$file"; exit 1; }
done

editor_program=shotcut
# shellcheck source=tests/package/editor_support.sh
source "$(dirname "$0")/editor_support.sh"

# The filter id Shotcut writes as shotcut:filter: the objectName of our
# meta.qml (Shotcut falls back to the service name when there is none).
filter_id=$(sed -n "s/^ *objectName: *['\"]\([^'\"]*\)['\"].*/\1/p" "$folder/meta.qml" | head -n 1)
[ -n "$filter_id" ] || filter_id=frei0r.PelvorLevelsCMYK

# Writes a project as Shotcut 22.12 saves one: the clip on video track V1
# with the filter on it, over the black background track, with the audio mix
# and the (disabled, bottom track) video blend Shotcut adds.
#   write_project FILE MODE "CB CW MB MW YB YW KB KW" (levels 0..255)
write_project() {
  python3 - "$@" "$work/clip.mkv" "$width" "$height" "$frames" "$filter_id" <<'EOF'
import sys
out, mode, levels, clip, width, height, frames, filter_id = sys.argv[1:]
levels = [int(v) for v in levels.split()]
width, height, frames = int(width), int(height), int(frames)
last = "00:00:00.%03d" % ((frames - 1) * 40)
length = "00:00:00.%03d" % (frames * 40)
# The controls set '1'..'8' to slider / 255; Shotcut saves them with 6
# significant digits.
params = "\n".join('      <property name="%d">%s</property>' % (i + 1, "%g" % (v / 255.0))
                   for i, v in enumerate(levels))
title = "Shotcut version 22.12.22"
text = f'''<?xml version="1.0" standalone="no"?>
<mlt LC_NUMERIC="C" version="7.12.0" title="{title}" producer="main_bin">
  <profile description="automatic" width="{width}" height="{height}" progressive="1" sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="{width}" display_aspect_den="{height}" frame_rate_num="25" frame_rate_den="1" colorspace="601"/>
  <playlist id="main_bin">
    <property name="xml_retain">1</property>
  </playlist>
  <producer id="black" in="00:00:00.000" out="{last}">
    <property name="length">{length}</property>
    <property name="eof">pause</property>
    <property name="resource">0</property>
    <property name="aspect_ratio">1</property>
    <property name="mlt_service">color</property>
    <property name="mlt_image_format">rgba</property>
    <property name="set.test_audio">0</property>
  </producer>
  <playlist id="background">
    <entry producer="black" in="00:00:00.000" out="{last}"/>
  </playlist>
  <chain id="chain0" out="{last}">
    <property name="length">{length}</property>
    <property name="eof">pause</property>
    <property name="resource">{clip}</property>
    <property name="mlt_service">avformat-novalidate</property>
    <property name="seekable">1</property>
    <property name="audio_index">-1</property>
    <property name="video_index">0</property>
    <property name="mute_on_pause">0</property>
    <property name="shotcut:caption">clip.mkv</property>
    <property name="xml">was here</property>
    <property name="format">2</property>
    <filter id="filter0" out="{last}">
      <property name="version">1</property>
      <property name="mlt_service">frei0r.PelvorLevelsCMYK</property>
      <property name="shotcut:filter">{filter_id}</property>
      <property name="0">{mode}</property>
{params}
    </filter>
  </chain>
  <playlist id="playlist0">
    <property name="shotcut:video">1</property>
    <property name="shotcut:name">V1</property>
    <entry producer="chain0" in="00:00:00.000" out="{last}"/>
  </playlist>
  <tractor id="tractor0" title="{title}" in="00:00:00.000" out="{last}">
    <property name="shotcut">1</property>
    <property name="shotcut:projectAudioChannels">2</property>
    <property name="shotcut:projectFolder">0</property>
    <track producer="background"/>
    <track producer="playlist0"/>
    <transition id="transition0">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="mlt_service">mix</property>
      <property name="always_active">1</property>
      <property name="sum">1</property>
    </transition>
    <transition id="transition1">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="version">0.1</property>
      <property name="mlt_service">frei0r.cairoblend</property>
      <property name="threads">0</property>
      <property name="disable">1</property>
    </transition>
  </tractor>
</mlt>
'''
open(out, "w").write(text)
EOF
}

# --- a. melt renders the project as pelvor-render renders the frames --------

check_projects mlt

# --- b. Shotcut lists the filter ------------------------------------------

# A session of its own. Shotcut 22.12 logs at debug level to stderr and to
# shotcut-log.txt in its data folder, which --appdata names.
private_session
mkdir -p "$work/appdata"
log="$work/shotcut.log"
log_file="$work/appdata/shotcut-log.txt"
write_project "$work/gui.mlt" levels "13 204 64 191 0 153 31 224"
setsid xvfb-run -a -f "$work/Xauthority" dbus-run-session -- shotcut --noupgrade --appdata "$work/appdata" "$work/gui.mlt" >"$log" 2>&1 </dev/null &
gui_pid=$!

# Shotcut reads every filter folder's meta*.qml once at start-up and logs
# "added filter NAME" for each whose MLT service is there; after that it
# opens the project. Waits for the project, or for Shotcut to end, at most
# 90 s, then a few seconds more for our line.
added='added filter "CMYK Levels"'
opened() { grep -qF "<MainWindow::open> \"$work/gui.mlt\"" "$log"; }
for ((waited = 0; waited < 90; waited++)); do
  opened && break
  kill -0 "$gui_pid" 2>/dev/null || break
  sleep 1
done
for ((i = 0; i < 5; i++)); do
  grep -qF "$added" "$log" && break
  sleep 1
done
sleep 1 # the log file may trail stderr
stop_gui

if grep -qF "$added" "$log"; then
  ok "shotcut: $(grep -m 1 -oF "$added" "$log") (stderr)"
elif grep -qF 'reading filter metadata "pelvorLevelsCmyk"' "$log"; then
  fail "shotcut: read our meta.qml but did not add the filter (service frei0r.PelvorLevelsCMYK missing?)"
else
  fail "shotcut: no \"$added\" (waited ${waited} s); last lines: $(tail -n 5 "$log" | tr '\n' ' ')"
fi
if [ ! -f "$log_file" ]; then
  fail "shotcut: no log file $log_file"
elif grep -qF "$added" "$log_file"; then
  ok "shotcut: \"$added\" in its log file too"
else
  fail "shotcut: \"$added\" not in $log_file"
fi
qml_errors=$(grep -F "filters/pelvorLevelsCmyk/" "$log" | head -n 3)
if [ -n "$qml_errors" ]; then
  fail "shotcut: QML messages from our folder: $qml_errors"
else
  ok "shotcut: no QML error from our folder"
fi
if opened; then
  ok "shotcut: opened the project"
else
  fail "shotcut: did not open the project"
fi

exit "$failed"
