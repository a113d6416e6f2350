# Sourced: starts Xvfb on a free display, exports DISPLAY and stops the
# server when the calling script exits.
tesmar_xvfb_start() {
  local display
  for display in $(seq 90 160); do
    [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]] && continue
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    TESMAR_XVFB_PID=$!
    local tries
    for tries in $(seq 1 100); do
      if [[ -e /tmp/.X11-unix/X$display ]]; then
        export DISPLAY=":$display"
        return 0
      fi
      kill -0 "$TESMAR_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$TESMAR_XVFB_PID" 2>/dev/null || true
  done
  echo "no free X display for Xvfb" >&2
  return 1
}

tesmar_xvfb_stop() {
  if [[ -n ${TESMAR_XVFB_PID:-} ]]; then
    kill "$TESMAR_XVFB_PID" 2>/dev/null || true
    wait "$TESMAR_XVFB_PID" 2>/dev/null || true
    TESMAR_XVFB_PID=
  fi
}
