#!/usr/bin/env bash
# Makes the seed media of fuzz_entry_metadata in DIR with Debian's tools:
# tiny photos with EXIF, movies with a creation time, and tagged sounds.
#     bash fuzz/make_metadata_seeds.sh DIR
set -euo pipefail
dir="$1"
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
exif() { exiftool -q -m -overwrite_original "$@"; }
movie() { ffmpeg -y -loglevel error -f lavfi -i color=red:s=16x16:d=0.1 "$@"; }
sound() { ffmpeg -y -loglevel error -f lavfi -i anullsrc=r=8000:cl=mono -t 0.1 "$@"; }
for format in jpg png tif; do
  convert -size 8x8 xc:red "photo.$format"
  exif '-DateTimeOriginal=2024:03:01 08:00:00' '-XMP-xmp:CreateDate=2024:03:01 08:00:00+09:00' "photo.$format"
done
# The other byte order of each: big-endian TIFF, little-endian EXIF in a JPEG.
convert -define tiff:endian=msb -size 8x8 xc:red photo-msb.tif
exif '-DateTimeOriginal=2024:03:01 08:00:00' photo-msb.tif
convert -size 8x8 xc:red photo-lsb.jpg
exif -ExifByteOrder=Little-endian '-CreateDate=2024:03:01 08:00:00' photo-lsb.jpg
movie -metadata creation_time=2024-03-01T08:00:00Z movie.mp4
movie -movflags use_metadata_tags -metadata com.apple.quicktime.creationdate=2024-03-01T08:00:00+0900 movie.mov
tags=(-metadata artist=Band -metadata album=Album -metadata title=Title -metadata track=3 -metadata date=2024
      -metadata genre=Rock)
sound "${tags[@]}" sound.mp3
sound "${tags[@]}" sound.flac
sound "${tags[@]}" -c:a libvorbis sound.ogg
sound "${tags[@]}" -c:a aac sound.m4a
# An ID3v1 tag alone: TAG, title, artist, album (30 bytes each), year,
# comment with a track number, genre.
python3 -c '
import sys
field = lambda text, size: text.encode().ljust(size, b"\0")
sys.stdout.buffer.write(b"TAG" + field("Title", 30) + field("Band", 30) + field("Album", 30) + b"2024"
                        + field("", 28) + b"\0\3" + b"\x11")' > id3v1
