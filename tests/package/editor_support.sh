# Shared by the editors' checks (kdenlive_test.sh, shotcut_test.sh); sourced
# after the script has set editor_program (the program's name), width, height and
# frames. Gives: a work folder removed on exit, ok/fail (failed counts),
# the clip as raw RGBA in Matroska for melt ($work/clip.mkv), as RGB PNG
# frames for pelvor-render ($work/frames) and as raw RGB ($work/clip.rgb);
# check_projects, which renders projects written by the script's own
# write_project in melt against pelvor-render; private_session and
# stop_gui for starting the editor under Xvfb.

failed=0
fail() { echo "FAIL $*"; failed=1; }
ok() { echo "ok $*"; }
quiet_ffmpeg() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

work=$(mktemp -d)
gui_pid=
# Ends the editor started in its own session (setsid, gui_pid): first the
# editor alone (TERM, then KILL: Kdenlive does not end on TERM), so that
# dbus-run-session and xvfb-run end their daemons and clean up after them,
# then whatever is left of the session.
stop_gui() {
  [ -n "$gui_pid" ] || return 0
  local app i
  app=$(pgrep -s "$gui_pid" -x "$editor_program")
  if [ -n "$app" ]; then
    kill -TERM $app 2>/dev/null
    for ((i = 0; i < 6 && $(pgrep -s "$gui_pid" -x "$editor_program" | wc -l) > 0; i++)); do
      sleep 0.5
    done
    kill -KILL $app 2>/dev/null
  fi
  for ((i = 0; i < 20; i++)); do
    kill -0 "$gui_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -KILL -- "-$gui_pid" 2>/dev/null
  wait "$gui_pid" 2>/dev/null
  gui_pid=
}
cleanup() {
  stop_gui
  rm -rf "$work"
}
trap cleanup EXIT

# A home, settings, runtime and temporary folder of the editor's own, so that
# no earlier settings, effects or start-up marks play a part.
private_session() {
  export HOME="$work/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$work/runtime"
  export TMPDIR="$work/tmp"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# The clip: ffmpeg's testsrc2, opaque. Both editors lay the video track over
# a black one, through which only opaque pixels come unchanged. Threshold's
# rejected pixels (transparent black) end as black there, and as black in
# pelvor-render's RGB output too, so the comparison is of RGB.
quiet_ffmpeg -f lavfi -i "testsrc2=s=${width}x${height}:r=25" -frames:v "$frames" \
  -c:v rawvideo -pix_fmt rgba "$work/clip.mkv"
mkdir "$work/frames"
quiet_ffmpeg -i "$work/clip.mkv" -pix_fmt rgb24 -start_number 1 "$work/frames/f%03d.png"
quiet_ffmpeg -i "$work/clip.mkv" -f rawvideo -pix_fmt rgb24 "$work/clip.rgb"
frame_bytes=$((width * height * 3))
[ "$(stat -c %s "$work/clip.rgb")" -eq $((frames * frame_bytes)) ] || { echo "FAIL the clip has the wrong size"; exit 1; }

# melt renders a project written by write_project FILE MODE "CB CW ... KW"
# once in levels and once in threshold mode; every frame must equal
# pelvor-render's frame for the same input and levels, byte for byte.
#   check_projects EXTENSION
check_projects() {
  local ext=$1 case name mode levels cl ml yl kl out got same f
  # name | mode | cyan magenta yellow key levels as black:white, 0..255
  local cases=(
    "levels|levels|13:204 64:191 0:153 31:224"
    "threshold|threshold|0:204 5:255 0:255 0:128"
  )
  for case in "${cases[@]}"; do
    IFS='|' read -r name mode levels <<<"$case"
    mkdir "$work/ref-$name"
    read -r cl ml yl kl <<<"$levels"
    if ! pelvor-render -q --depth 8 --threads 1 "$work/frames/f%03d.png" -o "$work/ref-$name/" \
        --mode "$mode" --cyan "$cl" --magenta "$ml" --yellow "$yl" --key "$kl"; then
      fail "$name: pelvor-render failed"
      continue
    fi
    quiet_ffmpeg -i "$work/ref-$name/f%03d.png" -f rawvideo -pix_fmt rgb24 "$work/ref-$name.rgb"
    if cmp -s "$work/ref-$name.rgb" "$work/clip.rgb"; then
      fail "$name: the levels leave the clip unchanged; the comparison would prove nothing"
      continue
    fi

    write_project "$work/$name.$ext" "$mode" "${levels//:/ }"
    out="$work/melt-$name.rgb"
    # The profile comes from the project, as when the editor renders it.
    if ! timeout 120 melt -quiet "$work/$name.$ext" \
        -consumer "avformat:$out" f=rawvideo vcodec=rawvideo pix_fmt=rgb24 real_time=0 \
        terminate_on_pause=1 </dev/null >"$work/melt-$name.log" 2>&1; then
      fail "$name: melt failed on the project: $(tail -n 3 "$work/melt-$name.log")"
      continue
    fi
    got=$(stat -c %s "$out" 2>/dev/null || echo 0)
    if [ "$got" -ne $((frames * frame_bytes)) ]; then
      fail "$editor_program project $name: melt wrote $got bytes, want $((frames * frame_bytes)) ($frames frames)"
      continue
    fi
    same=1
    for ((f = 0; f < frames; f++)); do
      if ! cmp -s <(tail -c +$((f * frame_bytes + 1)) "$out" | head -c "$frame_bytes") \
                  <(tail -c +$((f * frame_bytes + 1)) "$work/ref-$name.rgb" | head -c "$frame_bytes"); then
        fail "$editor_program project $name: frame $f differs from pelvor-render's"
        same=0
        break
      fi
    done
    [ "$same" -eq 1 ] && ok "$editor_program project $name: melt's $frames frames equal pelvor-render's"
  done
}
