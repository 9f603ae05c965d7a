# Shared settings of the build scripts (sourced, not run).
ZEROVA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZEROVA_BUILD="${ZEROVA_BUILD:-$ZEROVA_ROOT/build}"
# ccache: paths relative to the source root, so a clone in another folder hits the same cache;
# the precompiled headers need the sloppiness settings.
export CCACHE_BASEDIR="$ZEROVA_ROOT"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
export TCP_NODELAY=1
