# shellcheck shell=bash
# Sourced by the benchmark scripts. shown_path PATH prints PATH as a report
# shows it: relative to the source tree when it is inside it, else only the
# kind of place it is, so that no report names a folder of the machine that
# made it.
bench_source_root=$(realpath "$(dirname "${BASH_SOURCE[0]}")/..")
shown_path() {
  local path
  path=$(realpath -m "$1")
  case "$path" in
    "$bench_source_root"/*) echo "${path#"$bench_source_root"/}" ;;
    /dev/shm/*) echo "/dev/shm" ;;
    *) echo "a folder outside the source tree" ;;
  esac
}
