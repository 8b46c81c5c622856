#!/usr/bin/env bash
# Installs the Python package as a user would (pip, no build isolation, no
# index) into throw-away virtual environments, once against the library
# installed into a temporary prefix (found with pkg-config) and once against
# the build tree, and runs its pytest tests on the first and a check on the
# second. The package's folder is copied first: pip builds in the folder it
# is given, and nothing is written into the sources.
#
#   run_tests.sh PYTHON BUILD_DIR SOURCE_DIR SERVICE [pytest arguments]
set -euo pipefail

python=$1 build_dir=$2 source_dir=$3 service=$4
shift 4

for module in venv pytest setuptools; do
  if ! "$python" -c "import $module" 2>/dev/null; then
    echo "run_tests.sh: $python has no module $module: run scripts/setup --dev" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vurn-python-XXXXXX")
trap 'rm -rf "$work"' EXIT

# install_package VENV [VAR=VALUE...]: a fresh copy of the package, built
# and installed into a new virtual environment VENV with the environment
# given.
install_package() {
  local venv=$1
  shift
  rm -rf "$work/src"
  cp -r "$source_dir/bindings/python" "$work/src"
  # Leftovers of a build in the sources would be taken as up to date.
  rm -rf "$work/src/build" "$work/src/"*.egg-info
  "$python" -m venv --system-site-packages "$venv"
  env "$@" PIP_DISABLE_PIP_VERSION_CHECK=1 "$venv/bin/python" -m pip install \
    --quiet --no-build-isolation --no-deps --no-index --no-cache-dir \
    --root-user-action=ignore \
    "$work/src"
}

# The build tree: the extension finds the library there (its RUNPATH).
install_package "$work/venv-build" VURN_KEYWORDS_BUILD_DIR="$build_dir"
(cd "$work" && "$work/venv-build/bin/python" -c '
import vurn_keywords
assert vurn_keywords.__version__ == vurn_keywords._native.header_version
vurn_keywords.Checker(url="http://127.0.0.1:1/keywords", log=None).close()')

# An installed library, through pkg-config only.
cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log"
pc=$(dirname "$(find "$work/prefix" -name vurn-keywords.pc)")
install_package "$work/venv" PKG_CONFIG_PATH="$pc"

# The tests import the installed package, not the copy beside them.
rm -rf "$work/src/vurn_keywords" "$work/src/build"
cd "$work/src/tests"
export VURN_SERVICE_PATH=$service VURN_EXAMPLES_DIR=$source_dir/examples
export PYTHONDONTWRITEBYTECODE=1
exec "$work/venv/bin/python" -m pytest -p no:cacheprovider -q "$@"
