tell application "Terminal"
activate
do script "codex login"
end tell