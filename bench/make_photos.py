#!/usr/bin/env python3
"""Makes a folder of real-size camera photos for the benchmark, once.

Each is a 4000x3000 JPEG with an EXIF DateTimeOriginal of its own, named
IMG_00001.JPG and on; every tenth shares the second of the one before it, as
a burst does. One photo is drawn by ImageMagick and tagged by exiftool; the
rest are copies of its bytes with the date written anew. A folder already
made for the same count is left as it is (DIR.made-N beside it says so):
give each run a copy of hard links (cp -al DIR RUN), which its renames
leave as it was.

    python3 bench/make_photos.py --count N --dir DIR
"""
import argparse
import datetime
import glob
import os
import shutil
import subprocess
import sys

TEMPLATE_DATE = b"2000:01:01 00:00:00"
FIRST = datetime.datetime(2024, 3, 1, 8, 0, 0)


def make_template(path):
    subprocess.run(["convert", "-size", "4000x3000", "-seed", "1", "plasma:fractal", "-quality", "90", path],
                   check=True)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-m",
                    "-ExifIFD:DateTimeOriginal=" + TEMPLATE_DATE.decode(), "-Make=Bench", "-Model=Camera", path],
                   check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    for tool in ("convert", "exiftool"):
        if shutil.which(tool) is None:
            sys.exit("make_photos.py needs %s: bash tools/install-deps.sh installs it" % tool)
    done = "%s.made-%d" % (os.path.normpath(args.dir), args.count)
    if os.path.exists(done):
        return
    shutil.rmtree(args.dir, ignore_errors=True)
    for old in glob.glob("%s.made-*" % os.path.normpath(args.dir)):
        os.remove(old)
    os.makedirs(args.dir)
    template = os.path.normpath(args.dir) + ".template.jpg"
    make_template(template)
    with open(template, "rb") as f:
        photo = f.read()
    if photo.count(TEMPLATE_DATE) != 1:
        sys.exit("make_photos.py: the template's date is not where it was written")
    at = photo.index(TEMPLATE_DATE)
    second = 0
    for number in range(1, args.count + 1):
        if number % 10 != 0:
            second += 1
        date = (FIRST + datetime.timedelta(seconds=second)).strftime("%Y:%m:%d %H:%M:%S").encode()
        with open(os.path.join(args.dir, "IMG_%05d.JPG" % number), "wb") as f:
            f.write(photo[:at] + date + photo[at + len(date):])
    os.remove(template)
    open(done, "w").close()


if __name__ == "__main__":
    main()
