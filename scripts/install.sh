#!/bin/sh
# Installs the built application into a folder of its own, DIR/Brindlebox
# (default ~/.local/opt/Brindlebox): scripts/install.sh [DIR]
# The install refuses a DIR/Brindlebox that holds anything but an earlier
# install, since an update replaces that folder whole.
dir=${1:-$HOME/.local/opt}
exec cmake --install "${BX_BUILD_DIR:-$(dirname "$0")/../build}" --prefix "${dir%/}/Brindlebox"
