#!/bin/sh
# The demo: a fresh two-node sample board in ./demo-board and the door in LOCAL mode on both
# nodes, side by side in tmux. Both run in the board's root so they share QUORVIL.CHT.
# Builds nothing: `make demo` has built BUILD (the first argument, default "build").
set -eu

build=${1:-build}
case $build in
/*) ;;
*) build=$(pwd)/$build ;;
esac
door=$build/quorvil
board_tool=$build/pcbboard

if [ ! -x "$door" ]; then
    echo "demo: $door is not built yet (the quorvil program comes with src/chat/main.cpp); run make first" >&2
    exit 1
fi
if [ ! -x "$board_tool" ]; then
    echo "demo: $board_tool is not built; run make first" >&2
    exit 1
fi
if ! command -v tmux >/dev/null 2>&1; then
    echo "demo: tmux is not installed (Debian: apt-get install tmux)" >&2
    exit 1
fi

session=quorvil-demo
if [ -z "${TMUX:-}" ] && tmux has-session -t "=$session" 2>/dev/null; then
    echo "demo: a demo is still running; leave it first, or attach with: tmux attach -t $session" >&2
    exit 1
fi

board=$(pwd)/demo-board
rm -rf "$board"
mkdir -p "$board"
# The door keeps at most 50 characters of its system directory joined with PCBOARD.DAT, and
# the board's file names come back from PCBOARD.DAT; a long working directory gets a short
# link in /tmp, and the board is made and run through it.
where=$board
if [ ${#board} -gt 30 ]; then
    where=/tmp/quorvil-demo-$(id -u)
    rm -f "$where" 2>/dev/null || true
    ln -s "$board" "$where" 2>/dev/null || true
    # /tmp is shared: use the link only if it is ours and leads to this board.
    if [ ! -L "$where" ] || [ "$(readlink "$where")" != "$board" ]; then
        echo "demo: cannot make the short link $where to $board; run the demo from a shorter directory" >&2
        exit 1
    fi
fi
"$board_tool" make "$where" --nodes 2 >/dev/null
# PCBoard names the caller in each node's record before it starts a door; the
# chat's announcements and the who list read those names.
"$board_tool" caller "$where" --node 1 --user 1 >/dev/null
"$board_tool" caller "$where" --node 2 --user 2 >/dev/null

# One word quoted for the shell that tmux runs the pane's command with.
quote() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

# LOCAL mode reads no PCBOARD.SYS, so no caller is written. After Control-Q the pane keeps a
# shell, so the door's closing lines stay readable.
node_command() {
    printf 'cd %s && %s %s %s LOCAL; exec %s' "$(quote "$where")" "$(quote "$door")" \
        "$(quote "$where/quorvil.cnf")" "$(quote "$where/node$1")" "$(quote "${SHELL:-/bin/sh}")"
}

echo "Leave with Control-Q in each pane, then type exit in each."
# Each node needs 80 columns: the window is 161 wide when tmux can choose.
if [ -n "${TMUX:-}" ]; then
    left=$(tmux new-window -P -F '#{pane_id}' -n "$session" "$(node_command 1)")
    tmux split-window -h -t "$left" "$(node_command 2)"
    tmux select-pane -t "$left"
else
    left=$(tmux new-session -d -P -F '#{pane_id}' -s "$session" -x 161 -y 30 "$(node_command 1)")
    tmux split-window -h -t "$left" "$(node_command 2)"
    tmux select-pane -t "$left"
    exec tmux attach -t "=$session"
fi
