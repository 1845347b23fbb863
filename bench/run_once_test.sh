#!/usr/bin/env bash
# Checks bench/run_once.sh against stand-in benchmarks: it passes only a program that ends with
# status 0 and prints a line whose first word is `ratio`.
set -uo pipefail
run_once="$(dirname "$0")/run_once.sh"
failed=0
# expected status | the stand-in's shell script
cases=(
  "0|echo 'made 3 trees'; echo 'ratio ours/peer=1.02'"
  "0|echo '  ratio:      1.10x'"
  "0|echo 'ratio:                     0.95x'; echo done"
  "1|echo 'ratio ours/peer=1.02'; exit 3"
  "1|echo 'no figures'"
  "1|echo 'the ratio is 1.0'"
  "1|kill -ABRT \$\$"
  "1|exit 0"
)
for c in "${cases[@]}"; do
  want="${c%%|*}"
  script="${c#*|}"
  "$run_once" bash -c "$script" >/dev/null 2>&1
  got=$?
  [ "$got" -ne 0 ] && got=1
  if [ "$got" -ne "$want" ]; then
    echo "run_once.sh gave $got, not $want, for: $script" >&2
    failed=1
  fi
done
exit "$failed"
