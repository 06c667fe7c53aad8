#!/bin/sh
# Installs the built application into a folder of its own, DIR/Brindlebox
# (default ~/.local/opt/Brindlebox): scripts/install.sh [DIR]
# The install refuses a DIR/Brindlebox that holds anything but an earlier
# install, since an update replaces that folder whole. The desktop entry is
# linked into the user's applications folder, where menus look for it; the
# link follows the entry, which the application itself rewrites when the
# folder is moved.
set -eu
dir=${1:-$HOME/.local/opt}
dest="${dir%/}/Brindlebox"
build=${BX_BUILD_DIR:-$(dirname "$0")/../build}
entry=app.brindlebox.Brindlebox.desktop

# A refusal is said in one line, before the install starts.
"$build/OrreryKit/tools/orrery-seal/orrery-seal" claim "$dest" Brindlebox || exit 1
cmake --install "$build" --prefix "$dest"

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
link="$apps/$entry"
if [ -e "$link" ] && [ ! -L "$link" ]; then
  echo "The menu entry wasn't linked: $link is a file of its own." >&2
  exit 1
fi
mkdir -p "$apps"
ln -sfn "$(cd "$dest" && pwd -P)/share/applications/$entry" "$link"
