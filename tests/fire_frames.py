#!/usr/bin/env python3
"""forest-fire-frames keeps the frames it is asked for: with EVERY n, generations 1, 1 + n,
1 + 2n, ... and the last, each the same picture whatever n is.

Usage: fire_frames.py PATH/TO/forest-fire-frames WORK_DIR
The frames go into a new folder inside WORK_DIR, removed if the test passes.
"""
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# A fire of a few dozen generations (glibc's rand()), so that every frame of it costs little.
SEED = "988"
EVERIES = (1, 2, 5, 1000)


def frames(tool, folder, every):
    """The generations written with EVERY every, and what the tool said."""
    folder.mkdir()
    said = subprocess.run([tool, str(folder), SEED, str(every)], capture_output=True,
                          text=True, check=True).stdout.strip()
    names = sorted(p.name for p in folder.iterdir())
    generations = [int(m.group(1)) for m in map(re.compile(r"frame-(\d{5})\.bmp$").match, names)
                   if m]
    return generations, said


def main():
    tool = sys.argv[1]
    Path(sys.argv[2]).mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="run-", dir=sys.argv[2]))
    failures = []
    every_one, said = frames(tool, work / "every-1", 1)
    last = max(every_one, default=0)
    if last < 2 or every_one != list(range(1, last + 1)):
        failures.append(f"EVERY 1 wrote generations {every_one[:10]}... ({said!r}), not 1 to "
                        "the last")
    for every in EVERIES[1:]:
        got, said = frames(tool, work / f"every-{every}", every)
        want = sorted({g for g in range(1, last + 1) if (g - 1) % every == 0} | {last})
        if got != want:
            failures.append(f"EVERY {every} wrote generations {got} ({said!r}), not {want}")
            continue
        if f": {len(want)} frames in" not in said:
            failures.append(f"EVERY {every} wrote {len(want)} frames but said {said!r}")
        changed = [g for g in got if g in every_one and
                   (work / f"every-{every}" / f"frame-{g:05d}.bmp").read_bytes() !=
                   (work / "every-1" / f"frame-{g:05d}.bmp").read_bytes()]
        if changed:
            failures.append(f"EVERY {every} drew generations {changed} unlike EVERY 1")
    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        print(f"frames in {work}")
        return 1
    shutil.rmtree(work)
    print(f"PASS: seed {SEED}, a fire of {last} generations: EVERY {', '.join(map(str, EVERIES))} "
          "each kept generation 1, every n-th after it and the last, the same pictures")
    return 0


if __name__ == "__main__":
    sys.exit(main())
