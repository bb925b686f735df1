on run argv
tell application "Terminal"
activate
do script "cd " & quoted form of (item 1 of argv) & " && codex login"
end tell
end run