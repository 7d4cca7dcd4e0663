# Sourced by the comparison scripts: `best COMMAND...` prints the best of
# five wall-clock runs of COMMAND, in milliseconds ("123 ms").
best() {
  b=999999
  for i in 1 2 3 4 5; do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
    t=$(( (e - s) / 1000000 )); [ $t -lt $b ] && b=$t
  done
  echo "$b ms"
}
