#!/usr/bin/env bash
# Checks the filter's Kdenlive description as the installed package leaves it
# (prefix /usr: the module in /usr/lib/frei0r-1, the description in
# /usr/share/kdenlive/effects, pelvor-render on PATH). No FREI0R_PATH: MLT and
# Kdenlive must find everything where they look by themselves.
#   a. melt renders a Kdenlive 22.12 project that uses the filter (the levels
#      keyframed as Kdenlive stores them, value / 255 at 00:00:00.000; the mode
#      as text), once in levels and once in threshold mode, and every frame
#      equals pelvor-render's frame for the same input and levels, byte for
#      byte.
#   b. Kdenlive itself, started under Xvfb on that project, does not drop the
#      description ("plugin not available", "Failed to parse file") and builds
#      the project's effect from it: eight keyframed sliders holding the
#      project's values (from the module's metadata alone Kdenlive would make
#      plain number fields).
#   c. The description's parameters are the module's parameters: the same
#      names in the same order as melt -query lists them, the same defaults,
#      and sliders of 0..255 (with a decimal) that pass level / 255 on.
# Prints "ok ..." for each check that passes and "FAIL ..." for each that does
# not; exits non-zero when any fails.
set -uo pipefail
export LC_ALL=C
unset FREI0R_PATH

service=frei0r.PelvorLevelsCMYK
description=/usr/share/kdenlive/effects/frei0r_PelvorLevelsCMYK.xml
width=160
height=120
frames=5

for tool in melt ffmpeg pelvor-render kdenlive xvfb-run dbus-run-session python3 setsid; do
  command -v "$tool" >/dev/null || { echo "FAIL $tool is not installed"; exit 1; }
done
[ -f "$description" ] || { echo "FAIL not installed: $description"; exit 1; }

editor_program=kdenlive
# shellcheck source=tests/package/editor_support.sh
source "$(dirname "$0")/editor_support.sh"

# Writes a project as Kdenlive 22.12.3 saves one: the clip in the bin and on
# the first video track with the filter on it, an audio track, the black
# track, the compositing (qtblend) and mixing transitions and the disabled
# audio filters Kdenlive adds. The effect's kdenlive_id is the description's
# id, which is the service name.
#   write_project FILE MODE "CB CW MB MW YB YW KB KW" (levels 0..255)
write_project() {
  python3 - "$@" "$work/clip.mkv" "$width" "$height" "$frames" <<'EOF'
import sys
out, mode, levels, clip, width, height, frames = sys.argv[1:]
levels = [int(v) for v in levels.split()]
width, height, frames = int(width), int(height), int(frames)
last = "00:00:00.%03d" % ((frames - 1) * 40)
names = ["cyan black", "cyan white", "magenta black", "magenta white",
         "yellow black", "yellow white", "key black", "key white"]
# Kdenlive keeps an animated parameter as time=value, the value being the
# slider's divided by the factor, printed with 6 significant digits.
params = "\n".join(
    '     <property name="%s">00:00:00.000=%s</property>' % (n, "%g" % (v / 255.0))
    for n, v in zip(names, levels))
text = f'''<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0" root="{clip.rsplit('/', 1)[0]}">
 <profile frame_rate_num="25" sample_aspect_num="1" display_aspect_den="{height}" colorspace="601" progressive="1" description="{width}x{height} 25fps" display_aspect_num="{width}" frame_rate_den="1" width="{width}" height="{height}" sample_aspect_den="1"/>
 <chain id="chain0" out="{last}">
  <property name="length">{frames}</property>
  <property name="eof">pause</property>
  <property name="resource">{clip}</property>
  <property name="mlt_service">avformat-novalidate</property>
  <property name="seekable">1</property>
  <property name="video_index">0</property>
  <property name="audio_index">-1</property>
  <property name="kdenlive:id">2</property>
  <property name="kdenlive:clipname"/>
  <property name="kdenlive:folderid">-1</property>
  <property name="kdenlive:clip_type">2</property>
  <property name="kdenlive:file_size">0</property>
 </chain>
 <playlist id="main_bin">
  <property name="kdenlive:folder.-1.2">Sequences</property>
  <property name="kdenlive:docproperties.activeTrack">1</property>
  <property name="kdenlive:docproperties.audioChannels">2</property>
  <property name="kdenlive:docproperties.audioTarget">-1</property>
  <property name="kdenlive:docproperties.compositing">1</property>
  <property name="kdenlive:docproperties.disablepreview">0</property>
  <property name="kdenlive:docproperties.documentid">1702497600000</property>
  <property name="kdenlive:docproperties.enableTimelineZone">0</property>
  <property name="kdenlive:docproperties.enableexternalproxy">0</property>
  <property name="kdenlive:docproperties.enableproxy">0</property>
  <property name="kdenlive:docproperties.kdenliveversion">22.12.3</property>
  <property name="kdenlive:docproperties.position">0</property>
  <property name="kdenlive:docproperties.previewextension"/>
  <property name="kdenlive:docproperties.previewparameters"/>
  <property name="kdenlive:docproperties.profile"/>
  <property name="kdenlive:docproperties.proxyextension"/>
  <property name="kdenlive:docproperties.proxyimageminsize">2000</property>
  <property name="kdenlive:docproperties.proxyimagesize">800</property>
  <property name="kdenlive:docproperties.proxyminsize">1000</property>
  <property name="kdenlive:docproperties.proxyparams"/>
  <property name="kdenlive:docproperties.proxyresize">640</property>
  <property name="kdenlive:docproperties.seekOffset">30000</property>
  <property name="kdenlive:docproperties.version">1.04</property>
  <property name="kdenlive:docproperties.videoTarget">1</property>
  <property name="kdenlive:docproperties.zonein">0</property>
  <property name="kdenlive:docproperties.zoneout">{frames - 1}</property>
  <property name="kdenlive:docproperties.zoom">8</property>
  <property name="kdenlive:expandedFolders"/>
  <property name="kdenlive:documentnotes"/>
  <property name="xml_retain">1</property>
  <entry producer="chain0" in="00:00:00.000" out="{last}"/>
 </playlist>
 <producer id="black_track" in="00:00:00.000" out="{last}">
  <property name="length">2147483647</property>
  <property name="eof">continue</property>
  <property name="resource">black</property>
  <property name="aspect_ratio">1</property>
  <property name="mlt_service">color</property>
  <property name="kdenlive:playlistid">black_track</property>
  <property name="mlt_image_format">rgba</property>
  <property name="set.test_audio">0</property>
 </producer>
 <playlist id="playlist0">
  <property name="kdenlive:audio_track">1</property>
 </playlist>
 <playlist id="playlist1">
  <property name="kdenlive:audio_track">1</property>
 </playlist>
 <tractor id="tractor0" in="00:00:00.000">
  <property name="kdenlive:audio_track">1</property>
  <property name="kdenlive:trackheight">69</property>
  <property name="kdenlive:timeline_active">1</property>
  <property name="kdenlive:collapsed">0</property>
  <property name="kdenlive:thumbs_format"/>
  <property name="kdenlive:audio_rec"/>
  <track hide="video" producer="playlist0"/>
  <track hide="video" producer="playlist1"/>
  <filter id="filter0">
   <property name="window">75</property>
   <property name="max_gain">20dB</property>
   <property name="mlt_service">volume</property>
   <property name="internal_added">237</property>
   <property name="disable">1</property>
  </filter>
  <filter id="filter1">
   <property name="channel">-1</property>
   <property name="mlt_service">panner</property>
   <property name="internal_added">237</property>
   <property name="start">0.5</property>
   <property name="disable">1</property>
  </filter>
 </tractor>
 <chain id="chain1" out="{last}">
  <property name="length">{frames}</property>
  <property name="eof">pause</property>
  <property name="resource">{clip}</property>
  <property name="mlt_service">avformat-novalidate</property>
  <property name="seekable">1</property>
  <property name="video_index">0</property>
  <property name="audio_index">-1</property>
  <property name="kdenlive:id">2</property>
  <property name="kdenlive:clip_type">2</property>
  <property name="set.test_audio">1</property>
 </chain>
 <playlist id="playlist2">
  <entry producer="chain1" in="00:00:00.000" out="{last}">
   <property name="kdenlive:id">2</property>
   <filter id="filter2">
    <property name="version">1</property>
    <property name="mlt_service">frei0r.PelvorLevelsCMYK</property>
    <property name="kdenlive_id">frei0r.PelvorLevelsCMYK</property>
    <property name="mode">{mode}</property>
{params}
    <property name="kdenlive:collapsed">0</property>
   </filter>
  </entry>
 </playlist>
 <playlist id="playlist3"/>
 <tractor id="tractor1" in="00:00:00.000" out="{last}">
  <property name="kdenlive:trackheight">69</property>
  <property name="kdenlive:timeline_active">1</property>
  <property name="kdenlive:collapsed">0</property>
  <property name="kdenlive:thumbs_format"/>
  <property name="kdenlive:audio_rec"/>
  <track hide="audio" producer="playlist2"/>
  <track hide="audio" producer="playlist3"/>
 </tractor>
 <tractor id="tractor2" in="00:00:00.000" out="{last}">
  <track producer="black_track"/>
  <track producer="tractor0"/>
  <track producer="tractor1"/>
  <transition id="transition0">
   <property name="a_track">0</property>
   <property name="b_track">1</property>
   <property name="mlt_service">mix</property>
   <property name="kdenlive_id">mix</property>
   <property name="internal_added">237</property>
   <property name="always_active">1</property>
   <property name="accepts_blanks">1</property>
   <property name="sum">1</property>
  </transition>
  <transition id="transition1">
   <property name="a_track">0</property>
   <property name="b_track">2</property>
   <property name="compositing">0</property>
   <property name="distort">0</property>
   <property name="rotate_center">0</property>
   <property name="mlt_service">qtblend</property>
   <property name="always_active">1</property>
   <property name="internal_added">237</property>
  </transition>
  <filter id="filter3">
   <property name="window">75</property>
   <property name="max_gain">20dB</property>
   <property name="mlt_service">volume</property>
   <property name="internal_added">237</property>
   <property name="disable">1</property>
  </filter>
  <filter id="filter4">
   <property name="channel">-1</property>
   <property name="mlt_service">panner</property>
   <property name="internal_added">237</property>
   <property name="start">0.5</property>
   <property name="disable">1</property>
  </filter>
 </tractor>
</mlt>
'''
open(out, "w").write(text)
EOF
}

# --- a. melt renders the project as pelvor-render renders the frames --------

check_projects kdenlive

# --- b. Kdenlive loads the description and the project's effect ------------

# A session of its own. Its temporary folder matters too: Kdenlive marks a
# start-up in progress with TMPDIR/kdenlivelock and, finding it, asks whether
# to reset its settings, and the editor here is ended before it removes the
# mark.
private_session
log="$work/kdenlive.log"
gui_levels="13 204 64 191 0 153 31 224"
write_project "$work/gui.kdenlive" levels "$gui_levels"
# Kdenlive's own debug lines; Qt's and the frameworks' are left out.
QT_LOGGING_RULES=$'*.debug=true\nqt.*.debug=false\nkf.*.debug=false' \
  setsid xvfb-run -a -f "$work/Xauthority" dbus-run-session -- kdenlive "$work/gui.kdenlive" >"$log" 2>&1 </dev/null &
gui_pid=$!

# Kdenlive reads every effect description at start-up, then opens the project
# and builds the effect's parameters from the description it keeps under the
# project's kdenlive_id. Each slider is "animated" in our description (the
# one Kdenlive would build from the module's metadata has plain numbers), so
# each gets a keyframe model holding the project's value. Waits for all eight,
# or 5 s past the effect's parameters or the clip in the timeline, or for
# Kdenlive to end, at most 90 s.
values=$(python3 -c 'import sys; print(" ".join("%g" % (int(v) / 255.0) for v in sys.argv[1:]))' $gui_levels)
loaded() {
  grep -q 'END parsing of  "frei0r.PelvorLevelsCMYK"' "$log" || return 1
  local v
  for v in $values; do
    grep -qF "animation properties:  \"00:00:00.000=$v\"" "$log" || return 1
  done
}
seen=
for ((waited = 0; waited < 90; waited++)); do
  loaded && break
  if [ -z "$seen" ] && grep -qE 'END parsing of  "frei0r.PelvorLevelsCMYK"|qml: loaded clip' "$log"; then
    seen=$waited
  fi
  [ -n "$seen" ] && [ $((waited - seen)) -ge 5 ] && break
  kill -0 "$gui_pid" 2>/dev/null || break
  sleep 1
done
stop_gui

ours='frei0r\.PelvorLevelsCMYK|frei0r_PelvorLevelsCMYK'
dropped=$(grep -E 'plugin not available|plugin version too low|broken effect|Failed to parse' "$log" | grep -E "$ours" | head -n 1)
if [ -n "$dropped" ]; then
  fail "kdenlive dropped the description: $dropped"
else
  ok "kdenlive: no \"plugin not available\" or \"Failed to parse file\" for the description"
fi
if loaded; then
  ok "kdenlive: opened the project's effect from the description: $(grep -m 1 -o 'END parsing of  "frei0r.PelvorLevelsCMYK".*' "$log"), 8 keyframed sliders"
elif grep -q 'END parsing of  "frei0r.PelvorLevelsCMYK"' "$log"; then
  fail "kdenlive: built the effect, but not with the description's keyframed sliders (the description not used?)"
else
  fail "kdenlive: did not open the project's effect within ${waited} s; last lines: $(tail -n 5 "$log" | tr '\n' ' ')"
fi

# --- c. The description's parameters are the module's ----------------------

query="$work/query.yml"
if ! melt -query "filter=$service" >"$query" 2>/dev/null || ! grep -q "identifier: $service" "$query"; then
  fail "melt does not know $service"
elif python3 - "$description" "$query" <<'EOF'
import sys
import xml.etree.ElementTree as ET
description, query = sys.argv[1:]

# melt -query's parameters in order: title (the frei0r name) and default.
module = []
inside = False
for line in open(query):
    if line.startswith("parameters:"):
        inside = True
    elif inside and line.startswith("  - identifier:"):
        module.append({})
    elif inside and module and line[:10] in ("    title:", "    defaul"):
        key, value = line.strip().split(":", 1)
        module[-1][key] = value.strip().strip('"')

root = ET.parse(description).getroot()
effect = root if root.tag == "effect" else root.find("effect")
problems = []
if effect.get("tag") != "frei0r.PelvorLevelsCMYK":
    problems.append("tag is %r" % effect.get("tag"))
params = effect.findall("parameter")
names = [p.get("name") for p in params]
want = [m.get("title") for m in module]
if names != want:
    problems.append("parameter names %s, the module's %s" % (names, want))
for p, m in zip(params, module):
    name = p.get("name")
    if p.get("type") == "list":
        if p.get("default") != m.get("default"):
            problems.append("%s: default %r, the module's %r" % (name, p.get("default"), m.get("default")))
        if sorted(p.get("paramlist", "").split(";")) != ["levels", "threshold"]:
            problems.append("%s: paramlist %r" % (name, p.get("paramlist")))
    else:
        if float(p.get("default", "nan")) != float(m.get("default", "nan")):
            problems.append("%s: default %r, the module's %r" % (name, p.get("default"), m.get("default")))
        # Shown as 0..255, passed on as value / 255: the module's 0..1.
        if (p.get("min"), p.get("max"), p.get("factor")) != ("0", "255", "255"):
            problems.append("%s: min %r max %r factor %r, want 0 255 255"
                            % (name, p.get("min"), p.get("max"), p.get("factor")))
        # Kdenlive saves level / 255 with 6 significant digits (64 as
        # 0.25098) and a slider without decimals shows int(value * 255), 63:
        # half the levels would read one low after the project is reopened.
        if int(p.get("decimals", "0")) < 1:
            problems.append("%s: decimals %r, want at least 1" % (name, p.get("decimals")))
if problems:
    print("FAIL description: " + "; ".join(problems))
    sys.exit(1)
EOF
then
  ok "description: the module's parameter names in its order, its defaults, sliders 0..255 / 255"
else
  failed=1
fi

exit "$failed"
