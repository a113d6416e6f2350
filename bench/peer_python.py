#!/usr/bin/env python3
"""The plain Python way of renaming a folder: os.listdir, then os.rename per name."""
import argparse
import os
import sys

parser = argparse.ArgumentParser()
parser.add_argument("--prefix", default="")
parser.add_argument("--find", default="")
parser.add_argument("--lower", action="store_true")
parser.add_argument("--ext", default="")
args = parser.parse_args()

out = sys.stdout
for name in os.listdir("."):
    base, dot, ext = name.rpartition(".")
    if not dot or not base:
        continue
    ext = "." + ext
    if args.ext and ext.lower() != args.ext.lower():
        continue
    if args.find:
        base = base.replace(args.find, "")
    new = args.prefix + base + ext
    if args.lower:
        new = new.lower()
    if new != name:
        os.rename(name, new)
        out.write(f"{name} -> {new}\n")
