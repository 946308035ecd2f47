# shellcheck shell=bash
# Sourced by the builds in ci/ that install packages or build trees of their own: the repository's
# root as the working directory, and the package list and build function of scripts/common.sh, so
# that each runs from a fresh clone (as root, to install what is missing) as it runs in .ci/run.
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
# shellcheck source=scripts/common.sh
. scripts/common.sh

# The tree scripts/test builds (build/, tests included, the same configure line), for the builds
# that start from it: built whole when it is missing, brought up to date otherwise. Within .ci/run,
# right after ci/test, this is a configure and an empty build.
ci_normal_build() {
  kordq_install_packages
  kordq_build build -DKORDQ_BUILD_TESTS=ON
}
