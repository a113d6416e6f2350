#!/usr/bin/env python3
"""Checks the resources and the import table of a built Tesmar.exe, read
from the PE file itself.

Usage: check_resources.py EXE ARCH    (ARCH: x86 or amd64)
"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 6, 14, 16, 24
CHINESE, ENGLISH = 2052, 1033

WS_CHILD, WS_VISIBLE, WS_POPUP = 0x40000000, 0x10000000, 0x80000000
WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
WS_BORDER, WS_VSCROLL, WS_GROUP, WS_TABSTOP = 0x00800000, 0x00200000, 0x00020000, 0x00010000
DS_SETFONT, DS_FIXEDSYS, DS_MODALFRAME = 0x40, 0x08, 0x80
WS_EX_APPWINDOW = 0x40000
SS_LEFT, SS_ICON, SS_NOPREFIX = 0, 3, 0x80
ES_LEFT, ES_MULTILINE, ES_AUTOHSCROLL, ES_READONLY = 0, 4, 0x80, 0x800
CBS_DROPDOWNLIST, CBS_SORT = 3, 0x100
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX = 0, 1, 3
CLASS_ORDINALS = {0x80: "Button", 0x81: "Edit", 0x82: "Static", 0x85: "ComboBox"}

LABEL = SS_LEFT | WS_GROUP
TEXT_BOX = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP

# (number, class, text, x, y, width, height, styles without WS_CHILD | WS_VISIBLE)
MAIN_CONTROLS = [
    (-1, "Static", "把本工具复制到要操作的文件夹里（只对当前文件夹操作）运行。", 7, 7, 200, 8, LABEL),
    (1000, "Edit", "", 51, 39, 52, 14, TEXT_BOX),
    (-1, "Static", "文件名前加：", 7, 41, 42, 8, LABEL),
    (-1, "Static", "文件名后加：", 112, 42, 42, 8, LABEL),
    (1001, "Edit", "", 159, 40, 54, 14, TEXT_BOX),
    (-1, "Static", "解释：如 1024x768.jpg 文件名前加结果：*1024x768.jpg；文件名后加结果：1024x768*.jpg",
     7, 57, 288, 8, LABEL),
    (1002, "ComboBox", "", 221, 41, 83, 30, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
    (-1, "Static", "要替换字符：", 7, 23, 42, 8, LABEL),
    (1003, "Edit", "", 51, 21, 52, 14, TEXT_BOX),
    (-1, "Static", "替换后字符：", 112, 24, 42, 8, LABEL),
    (1004, "Edit", "", 159, 22, 54, 14, TEXT_BOX),
    (-1, "Static", "仅限扩展名：", 222, 25, 42, 8, LABEL),
    (-1, "Static", "扩展名变小写：.JPG变为.jpg；扩展名变大写：.jpg变为.JPG", 7, 71, 183, 8, LABEL),
    (-1, "Static", "文件名变小写：文件名所有字母变小写；文件名变大写：文件名所有字母变大写", 7, 84, 241, 8, LABEL),
    (1005, "Edit", "", 7, 125, 306, 68,
     ES_LEFT | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY | WS_BORDER | WS_VSCROLL | WS_TABSTOP),
    (-1, "Static", "操作列表：", 273, 110, 35, 8, LABEL),
    (1006, "Button", "修改文件名", 263, 81, 50, 14, BS_PUSHBUTTON | WS_TABSTOP),
    (-1, "Static", "操作后请刷新当前文件夹，即可看到操作后的结果！", 154, 98, 159, 8, LABEL),
    (1007, "Edit", "", 264, 23, 40, 14, TEXT_BOX),
    (-1, "Static", "仅限扩展名：如果输入.jpg则只对.jpg的文件操作。", 7, 98, 155, 8, LABEL),
    (1008, "Button", "包含扩展名替换！", 252, 7, 61, 10, BS_AUTOCHECKBOX | WS_TABSTOP),
]
DOMAIN = "corbesk.example"
ABOUT_CONTROLS = [
    (-1, "Static", 128, 14, 14, 20, 20, SS_ICON),
    (-1, "Static", "Pelvano1.01 版", 42, 14, 114, 8, SS_LEFT | SS_NOPREFIX | WS_GROUP),
    (-1, "Static", None, 42, 26, 78, 8, SS_LEFT | WS_GROUP),  # the copyright notice
    (1, "Button", "确定", 113, 41, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP),
    (-1, "Static", DOMAIN, 109, 26, 34, 8, SS_LEFT | WS_GROUP),
]
ICONS = [(48, 4), (32, 4), (24, 4), (16, 4), (48, 8), (32, 8), (24, 8), (16, 8),
         (256, 32), (48, 32), (32, 32), (24, 32), (16, 32)]
VERSION_KEYS = [("CompanyName", "Corbesk"), ("FileDescription", "PelvanoV1.01"),
                ("FileVersion", "1.0.0.1"), ("InternalName", "Tesmar.exe"),
                ("OriginalFilename", "Tesmar.exe"), ("ProductName", "PelvanoV1.01"),
                ("ProductVersion", "1.0.0.1")]


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
        self.machine, sections, _, _, _, optional_size = struct.unpack_from("<HHIIIH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((vaddr, max(vsize, rsize), raw))
        self.resources = {}  # (type, name, language) -> bytes
        rva = self.directories[2][0]
        if rva:
            self._walk(self.offset(rva), self.offset(rva), [])

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raw
        raise ValueError(f"rva {rva:#x} outside every section")

    def _name(self, base, value):
        if value & 0x80000000:
            at = base + (value & 0x7FFFFFFF)
            length = struct.unpack_from("<H", self.data, at)[0]
            return self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return value

    def _walk(self, base, at, path):
        named, numbered = struct.unpack_from("<HH", self.data, at + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
            key = path + [self._name(base, name)]
            if target & 0x80000000:
                self._walk(base, base + (target & 0x7FFFFFFF), key)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                start = self.offset(rva)
                self.resources[tuple(key)] = self.data[start:start + size]

    def resource(self, kind, name):
        found = {k[2]: v for k, v in self.resources.items() if k[0] == kind and k[1] == name}
        assert len(found) == 1, f"resource {kind}/{name}: languages {sorted(found)}"
        return next(iter(found.items()))

    def imported_dlls(self):
        rva = self.directories[1][0]
        names, at = [], self.offset(rva)
        while True:
            fields = struct.unpack_from("<IIIII", self.data, at)
            if not any(fields):
                return names
            name_at = self.offset(fields[3])
            names.append(self.data[name_at:self.data.index(b"\0", name_at)].decode().lower())
            at += 20


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def align(self, n=4):
        self.at = (self.at + n - 1) // n * n

    def text(self):
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        value = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return value

    def text_or_ordinal(self):
        if struct.unpack_from("<H", self.data, self.at)[0] == 0xFFFF:
            return self.take("HH")[1]
        return self.text()


def parse_dialog(data):
    r = Reader(data)
    dialog = {}
    version, signature = r.take("HH")
    assert (version, signature) == (1, 0xFFFF), "not an extended dialog template"
    dialog["help"], dialog["exstyle"], dialog["style"], count = r.take("IIIH")
    dialog["rect"] = r.take("hhhh")
    dialog["menu"], dialog["class"], dialog["caption"] = (
        r.text_or_ordinal(), r.text_or_ordinal(), r.text())
    dialog["font"] = r.take("HHBB") + (r.text(),)
    dialog["controls"] = []
    for _ in range(count):
        r.align()
        help_id, exstyle, style, x, y, cx, cy, number = r.take("IIIhhhhi")
        kind = r.text_or_ordinal()
        text = r.text_or_ordinal()
        extra = r.take("H")
        r.at += extra
        dialog["controls"].append(dict(help=help_id, exstyle=exstyle, style=style,
                                       rect=(x, y, cx, cy), number=number,
                                       kind=CLASS_ORDINALS.get(kind, kind), text=text,
                                       extra=extra))
    return dialog


def parse_version(data):
    """(fixed-info words, [(table, [(key, value)])], translation words)"""
    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        r = Reader(data, at + 6)
        key = r.text()
        r.align()
        value_at = r.at
        size = value_length * 2 if kind == 1 else value_length
        r.at += size
        r.align()
        children = []
        while r.at < at + length:
            child, child_end = node(r.at)
            children.append(child)
            r.at = (child_end + 3) // 4 * 4
        return (key, kind, data[value_at:value_at + size], children), at + length

    (key, _, fixed, children), _ = node(0)
    assert key == "VS_VERSION_INFO"
    tables, translation = [], None
    for child_key, _, _, grand in children:
        if child_key == "StringFileInfo":
            for table, _, _, strings in grand:
                tables.append((table, [(k, v.decode("utf-16-le").rstrip("\0"))
                                       for k, _, v, _ in strings]))
        elif child_key == "VarFileInfo":
            for var, _, value, _ in grand:
                if var == "Translation":
                    translation = struct.unpack("<HH", value)
    return struct.unpack("<13I", fixed), tables, translation


class ResourceTest(unittest.TestCase):
    exe = None
    arch = None

    @classmethod
    def setUpClass(cls):
        cls.pe = PeFile(cls.exe)

    def test_machine_and_no_runtime_dlls(self):
        self.assertEqual(self.pe.machine, 0x14C if self.arch == "x86" else 0x8664)
        for dll in self.pe.imported_dlls():
            self.assertFalse(dll.startswith(("libgcc", "libstdc++", "libwinpthread")), dll)

    def test_resources_and_languages(self):
        expected = {(RT_DIALOG, 100, CHINESE), (RT_DIALOG, 102, CHINESE),
                    (RT_STRING, 101 // 16 + 1, CHINESE), (RT_GROUP_ICON, 128, CHINESE),
                    (RT_VERSION, 1, CHINESE), (RT_MANIFEST, 1, ENGLISH)}
        expected |= {(RT_ICON, n, CHINESE) for n in range(1, 14)}
        self.assertEqual(set(self.pe.resources), expected)

    def check_common(self, dialog):
        self.assertEqual(dialog["help"], 0)
        self.assertEqual((dialog["menu"], dialog["class"]), ("", ""))
        self.assertEqual(dialog["font"], (9, 0, 0, 1, "MS Shell Dlg"))
        self.assertEqual(dialog["style"] & (DS_SETFONT | DS_FIXEDSYS), DS_SETFONT | DS_FIXEDSYS)

    def check_controls(self, dialog, expected):
        self.assertEqual(len(dialog["controls"]), len(expected))
        for i, (control, want) in enumerate(zip(dialog["controls"], expected)):
            number, kind, text, x, y, cx, cy, styles = want
            with self.subTest(control=i + 1):
                self.assertEqual(control["number"], number)
                self.assertEqual(control["kind"], kind)
                if text is not None:
                    self.assertEqual(control["text"], text)
                self.assertEqual(control["rect"], (x, y, cx, cy))
                self.assertEqual(control["style"], WS_CHILD | WS_VISIBLE | styles)
                self.assertEqual((control["exstyle"], control["help"], control["extra"]), (0, 0, 0))

    def test_main_dialog(self):
        language, data = self.pe.resource(RT_DIALOG, 102)
        dialog = parse_dialog(data)
        self.check_common(dialog)
        self.assertEqual(dialog["caption"], f"PelvanoV1.01 Corbesk({DOMAIN})")
        self.assertEqual(dialog["style"], WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                         WS_THICKFRAME | DS_SETFONT | DS_FIXEDSYS)
        self.assertEqual(dialog["exstyle"], WS_EX_APPWINDOW)
        self.assertEqual(dialog["rect"], (0, 0, 320, 200))
        self.check_controls(dialog, MAIN_CONTROLS)

    def test_about_box(self):
        _, data = self.pe.resource(RT_DIALOG, 100)
        dialog = parse_dialog(data)
        self.check_common(dialog)
        self.assertEqual(dialog["caption"], "关于 Tesmar")
        self.assertEqual(dialog["style"], WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                         DS_SETFONT | DS_FIXEDSYS)
        self.assertEqual(dialog["exstyle"], 0)
        self.assertEqual(dialog["rect"], (0, 0, 170, 62))
        self.check_controls(dialog, ABOUT_CONTROLS)
        notice = dialog["controls"][2]
        self.assertTrue(notice["text"].strip())
        self.assertEqual(notice["rect"][0] + notice["rect"][2], 120)  # overlaps 109..120

    def test_string_101(self):
        _, data = self.pe.resource(RT_STRING, 101 // 16 + 1)
        r, texts = Reader(data), []
        for _ in range(16):
            length = r.take("H")
            texts.append(data[r.at:r.at + 2 * length].decode("utf-16-le"))
            r.at += 2 * length
        self.assertEqual(texts[101 % 16], "关于 Tesmar(&A)...")
        self.assertEqual([t for i, t in enumerate(texts) if i != 101 % 16], [""] * 15)

    def test_icon_group(self):
        _, data = self.pe.resource(RT_GROUP_ICON, 128)
        reserved, kind, count = struct.unpack_from("<HHH", data)
        self.assertEqual((reserved, kind, count), (0, 1, 13))
        for i, (size, bits) in enumerate(ICONS):
            with self.subTest(entry=i + 1):
                w, h, colours, _, planes, bit_count, length, number = struct.unpack_from(
                    "<BBBBHHIH", data, 6 + 14 * i)
                self.assertEqual((w or 256, h or 256), (size, size))
                self.assertEqual((colours, planes, bit_count), (16 if bits == 4 else 0, 1, bits))
                self.assertEqual(number, i + 1)
                _, image = self.pe.resource(RT_ICON, number)
                self.assertEqual(len(image), length)
                if size == 256:
                    self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(struct.unpack_from(">IIBB", image, 16), (256, 256, 8, 6))
                else:
                    header = struct.unpack_from("<IiiHH", image)
                    self.assertEqual(header, (40, size, 2 * size, 1, bits))

    def test_version_block(self):
        _, data = self.pe.resource(RT_VERSION, 1)
        fixed, tables, translation = parse_version(data)
        self.assertEqual(fixed[0], 0xFEEF04BD)
        self.assertEqual(fixed[2:6], (0x00010000, 0x00000001, 0x00010000, 0x00000001))
        self.assertEqual(fixed[6:13], (0x3F, 0, 0x00040004, 1, 0, 0, 0))
        self.assertEqual(tables, [("080404b0", VERSION_KEYS)])
        self.assertEqual(translation, (0x0804, 1200))

    def test_manifest(self):
        _, data = self.pe.resource(RT_MANIFEST, 1)
        root = ET.fromstring(data)
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        self.assertEqual(root.get("manifestVersion"), "1.0")
        identity = root.find(f"{v1}dependency/{v1}dependentAssembly/{v1}assemblyIdentity")
        self.assertEqual(identity.attrib, {
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": self.arch, "publicKeyToken": "6595b64144ccf1df",
            "language": "*"})
        level = root.find(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/"
                          f"{v3}requestedExecutionLevel")
        self.assertEqual(level.attrib, {"level": "asInvoker", "uiAccess": "false"})
        dpi = root.find(f"{v3}application/{v3}windowsSettings/"
                        "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware")
        self.assertEqual(dpi.text, "true")


if __name__ == "__main__":
    ResourceTest.exe, ResourceTest.arch = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
