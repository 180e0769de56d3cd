#!/usr/bin/env bash
# Downloads the batch and the streaming speech-model packages with the built
# program, resuming partial files and verifying every file. The folders are the
# ones `parlow-voice model status` shows (PARLOW_VOICE_MODEL_DIR and
# PARLOW_VOICE_STREAMING_MODEL_DIR choose others).
# Usage: scripts/fetch-model.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-build}/parlow-voice"
if [ ! -x "$program" ]; then
  echo "fetch-model: $program is not built; run scripts/build first" >&2
  exit 1
fi
"$program" model download
"$program" model download --streaming
