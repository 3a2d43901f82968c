#!/usr/bin/env bash
# Runs a command on a fresh virtual X display (Xvfb) big enough for the largest editor.
# A bare X server has no window manager, so the window-manager atoms that JUCE looks up are not
# there; they are interned first (and the server must not reset when that client leaves), or
# setting a window's properties would fail.
set -euo pipefail

if [[ "${1:-}" != "--inside" ]]; then
    exec xvfb-run --auto-servernum --server-args="-screen 0 1600x1000x24 -noreset" bash "$0" --inside "$@"
fi
shift

atoms=(
    WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE _NET_WM_PING
    _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_DIALOG _NET_WM_WINDOW_TYPE_UTILITY
    _NET_WM_WINDOW_TYPE_TOOLTIP _NET_WM_WINDOW_TYPE_POPUP_MENU _NET_WM_WINDOW_TYPE_DROPDOWN_MENU
    _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_ABOVE _NET_WM_STATE_MODAL
    _NET_WM_STATE_FULLSCREEN _MOTIF_WM_HINTS _NET_FRAME_EXTENTS _NET_WM_ICON _NET_WM_NAME UTF8_STRING
    _NET_WM_WINDOW_TYPE_COMBO _NET_WM_ALLOWED_ACTIONS _NET_WM_ACTION_RESIZE _NET_WM_ACTION_FULLSCREEN
    _NET_WM_ACTION_MINIMIZE _NET_WM_ACTION_CLOSE _NET_WM_MOVERESIZE _NET_WORKAREA
)
for atom in "${atoms[@]}"; do
    xprop -root -f "$atom" 32a -set "$atom" "$atom"
done
"$@"
