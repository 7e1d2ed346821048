# Shared by main.sh and test.sh: run one step, stop the script with a clear message when it
# fails.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
script="$(basename "$0" .sh)"

step() {
  local what="$1"
  shift
  echo "==> $what"
  if ! (cd "$root" && "$@"); then
    echo "$script: FAILED at step: $what" >&2
    echo "$script: command: $*" >&2
    exit 1
  fi
}
