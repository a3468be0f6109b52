#!/usr/bin/env bash
# The source tree's two layout rules, run by the test suite:
#  1. Includes go one way: a folder of src/ includes only folders listed before it below.
#  2. Operating-system headers appear only under src/platform/<os>/, so a new system means new
#     files there and the CMake switch, nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/src"

layers=(common platform core config api printing runtime updater app)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  folder=${layers[i]}
  allowed=" ${layers[*]:0:i} $folder "
  while IFS=: read -r file line target; do
    if [[ $allowed != *" $target "* ]]; then
      echo "layout: $file:$line includes $target/, a folder above $folder/" >&2
      status=1
    fi
  done < <(grep -rnoE '#include "[a-z_]+/' "$folder" | sed -E 's/#include "([a-z_]+)\/$/\1/')
done

os_headers='#include <(unistd\.h|sys/[a-z_/]+\.h|fcntl\.h|signal\.h|spawn\.h|dlfcn\.h|pwd\.h|pthread\.h|poll\.h|netdb\.h|netinet/[a-z_]+\.h|arpa/[a-z_]+\.h|windows\.h|winsock2\.h|ws2tcpip\.h)>'
while IFS= read -r hit; do
  echo "layout: $hit: an operating-system header outside src/platform/<os>/" >&2
  status=1
done < <(grep -rnE "$os_headers" . | grep -vE '^\./platform/[a-z0-9_]+/' || true)

[[ $status -eq 0 ]] && echo "layout: includes go one way; OS headers only under src/platform/<os>/"
exit $status
