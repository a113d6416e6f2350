#!/usr/bin/env python3
"""Checks the Windows release zip: exactly the program and its README, the
program a 32-bit x86 PE whose manifest asks for the x86 common controls."""
import struct
import sys
import zipfile

README_NAME = "说明.txt"
PROGRAM_NAME = "Tesmar.exe"
IMAGE_FILE_MACHINE_I386 = 0x014C
RT_MANIFEST = 24


def sections(pe):
    pe_offset = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    machine, count = struct.unpack_from("<HH", pe, pe_offset + 4)
    optional_size = struct.unpack_from("<H", pe, pe_offset + 20)[0]
    optional = pe_offset + 24
    magic = struct.unpack_from("<H", pe, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", pe, directories + 2 * 8)[0]
    table = optional + optional_size
    found = []
    for i in range(count):
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", pe, table + 40 * i + 8)
        found.append((rva, max(virtual_size, raw_size), raw_offset))
    return machine, magic, resource_rva, found


def file_offset(rva, found):
    for start, size, raw in found:
        if start <= rva < start + size:
            return raw + rva - start
    raise ValueError("address outside every section")


def resource_data(pe, type_id):
    """Every resource of one type, as bytes."""
    _, _, resource_rva, found = sections(pe)
    base = file_offset(resource_rva, found)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", pe, directory + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", pe, directory + 16 + 8 * i)
            yield ident, target

    results = []
    for ident, target in entries(base):
        if ident != type_id or not target & 0x80000000:
            continue
        for _, name_target in entries(base + (target & 0x7FFFFFFF)):
            for _, language_target in entries(base + (name_target & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", pe, base + language_target)
                offset = file_offset(rva, found)
                results.append(pe[offset:offset + size])
    return results


def main(path):
    with zipfile.ZipFile(path) as archive:
        names = sorted(archive.namelist())
        if names != sorted([PROGRAM_NAME, README_NAME]):
            print(f"zip holds {names}, expected {PROGRAM_NAME} and {README_NAME}")
            return 1
        pe = archive.read(PROGRAM_NAME)
        readme = archive.read(README_NAME).decode("utf-8")
    machine, magic, _, _ = sections(pe)
    if machine != IMAGE_FILE_MACHINE_I386 or magic != 0x10B:
        print(f"{PROGRAM_NAME} is not a 32-bit x86 program (machine {machine:#x}, magic {magic:#x})")
        return 1
    manifests = resource_data(pe, RT_MANIFEST)
    if len(manifests) != 1 or b'processorArchitecture="x86"' not in manifests[0]:
        print(f"{PROGRAM_NAME} has no x86 manifest")
        return 1
    if "Tesmar.exe" not in readme or "修改文件名" not in readme:
        print("the README does not say how to use the program")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
