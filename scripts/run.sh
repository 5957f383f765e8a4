#!/usr/bin/env bash
# Opens the application: the desktop window when the host is built, else the built UI served
# on the loopback interface for a browser.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -x "$here/build/bin/kavori" ]; then
  exec "$here/build/bin/kavori"
fi
echo "Application servie sur http://127.0.0.1:4173/ — ouvrez cette adresse dans un navigateur (Ctrl+C pour arrêter)."
cd "$here/ui"
exec npx vite preview --host 127.0.0.1 --port 4173 --strictPort
