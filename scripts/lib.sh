# Shared by scripts/run and scripts/test: build steps.
# shellcheck shell=bash

VAK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The compiler cache rewrites the checkout's own paths as relative ones, so
# that clones in other folders (CI clones afresh) share the cached objects.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$VAK_ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# configure BUILD_DIR [cmake options...]
# Configures a missing build, or one whose CMAKE_BUILD_TYPE differs from the
# one asked for.
configure() {
  local dir=$1; shift
  local want="" have="" opt
  for opt in "$@"; do
    case $opt in -DCMAKE_BUILD_TYPE=*) want=${opt#-DCMAKE_BUILD_TYPE=} ;; esac
  done
  if [ -f "$dir/CMakeCache.txt" ]; then
    have=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  fi
  if [ ! -f "$dir/build.ninja" ] || [ "$want" != "$have" ]; then
    cmake -S "$VAK_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
}

# configure_and_build BUILD_DIR [cmake options...]
# Configures the build as configure does, then builds all of it.
configure_and_build() {
  configure "$@"
  cmake --build "$1"
}

# Puts the PostgreSQL extension built in BUILD_DIR into the server's folders.
install_pgext() {
  local dir=$1
  as_root make -s -C "$dir/db/pgext" PG_CONFIG=/usr/lib/postgresql/15/bin/pg_config install >/dev/null
}
