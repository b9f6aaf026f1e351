# Sourced by the scripts that run sanitized builds. Every process of such a run writes its
# sanitizer reports to files in one folder, the accessors too (their standard streams are
# /dev/null), and the run fails when the folder is not empty afterwards.

# sanitizer_env <folder>: empties the folder and points ASan, LSan, UBSan and TSan at it.
sanitizer_env() {
  local dir="$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  # Leaks are checked in every process that exits normally, accessors included; one killed has
  # nothing to report.
  export ASAN_OPTIONS="log_path=$dir/asan:detect_leaks=1:check_initialization_order=1"
  export UBSAN_OPTIONS="log_path=$dir/ubsan:print_stacktrace=1"
  local here
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  export TSAN_OPTIONS="log_path=$dir/tsan:second_deadlock_stack=1:suppressions=$here/tsan-suppressions.txt"
}

# sanitizer_reports <folder>: shows every report written there; fails when there is one.
sanitizer_reports() {
  local dir="$1" found=0 report
  for report in "$dir"/*; do
    [ -e "$report" ] || continue
    found=1
    echo "== sanitizer report $report"
    cat "$report"
  done
  [ $found = 0 ] && echo "no sanitizer reports"
  return $found
}
