#!/usr/bin/env python3
"""Runs the catalog generator twice and checks that both runs and the committed document
are byte for byte the same. Arguments: the generator script, the committed document."""

import pathlib
import subprocess
import sys
import tempfile


def main(generator, committed):
    with tempfile.TemporaryDirectory() as work:
        outputs = []
        for run in ("first", "second"):
            output = pathlib.Path(work) / f"{run}.json"
            subprocess.run([sys.executable, generator, "--output", str(output)], check=True)
            outputs.append(output.read_bytes())
    if outputs[0] != outputs[1]:
        print("two generator runs differ", file=sys.stderr)
        return 1
    if outputs[0] != pathlib.Path(committed).read_bytes():
        print(f"{committed} is not what the generator produces; regenerate it", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
