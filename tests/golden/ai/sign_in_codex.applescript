tell application "Terminal"
activate
do script "cd '/Users/o'\\''neil \"x\"\\y/Library/Caches/sweepkin-sign-in' && codex login"
end tell