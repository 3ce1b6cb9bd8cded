#!/usr/bin/env python3
"""Generates src/catalog/device-catalog.json, the device catalog of the Pelk Programmer.

Inputs: avrdude's part definitions (/etc/avrdude.conf) for the PelkA parts, gputils'
processor headers and linker scripts (/usr/share/gputils) for the PelkB parts, and the
tables beside this script (chip-map.json, avr-fuses.json, pic-config.json). The output
depends on nothing else (no clock, no environment), so two runs give the same bytes.

Run by hand after changing a table or the installed data: see README.md.
"""

import argparse
import hashlib
import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from avr_devices import build_avr_device  # noqa: E402
from avrdude_conf import find_part_by_desc, parse_parts  # noqa: E402
from catalog_common import CatalogError  # noqa: E402
from gputils_data import parse_header, parse_linker_script  # noqa: E402
from pic_devices import build_pic_device  # noqa: E402

TOOL_DIR = pathlib.Path(__file__).resolve().parent
REPO_DIR = TOOL_DIR.parent.parent
SCHEMA_VERSION = 1


class Sources:
    """Reads input files and remembers (family, relative name, SHA-256) of each."""

    def __init__(self):
        self.read_files = {}

    def read(self, path, family, name):
        data = pathlib.Path(path).read_bytes()
        entry = {"series": family, "file": name, "sha256": hashlib.sha256(data).hexdigest()}
        previous = self.read_files.setdefault(name, entry)
        if previous != entry:
            raise CatalogError(f"{name} was read twice with different contents")
        return data.decode("utf-8", errors="replace")

    def entry(self, name):
        return dict(self.read_files[name])


def load_table(sources, name, family):
    return json.loads(sources.read(TOOL_DIR / name, family, name))


def build_catalog(avrdude_conf, gputils_dir):
    sources = Sources()
    chip_map = load_table(sources, "chip-map.json", "Pelk")
    families = chip_map["families"]
    tables = {
        "electrical": chip_map["electrical"],
        "avr": load_table(sources, "avr-fuses.json", families["avr"]),
        "pic": load_table(sources, "pic-config.json", families["pic"]),
    }
    avr_parts = parse_parts(sources.read(avrdude_conf, families["avr"], "avrdude.conf"))
    devices, definition_files, linker_files = [], {}, {}
    for entry in chip_map["devices"]:
        if entry["part"].startswith("PIC"):
            stem = entry["part"][3:].lower()
            header_name, linker_name = f"header/p{stem}.inc", f"lkr/{stem}_g.lkr"
            header = parse_header(sources.read(gputils_dir / header_name, families["pic"], header_name))
            linker = parse_linker_script(sources.read(gputils_dir / linker_name, families["pic"], linker_name))
            device = build_pic_device(entry, header, linker, tables, header_name)
            linker_files[device["id"]] = linker_name
        else:
            part = find_part_by_desc(avr_parts, entry["part"])
            device = build_avr_device(entry, part, tables, "avrdude.conf")
        definition_files[device["id"]] = device["sourceFile"]
        devices.append(device)
    devices.sort(key=lambda device: device["id"].encode("utf-8"))
    check_unique(devices)
    source_files = [sources.entry(definition_files[device["id"]]) for device in devices]
    source_files += [sources.entry(linker_files[d["id"]]) for d in devices if d["id"] in linker_files]
    source_files += [sources.entry(name) for name in ("avr-fuses.json", "pic-config.json", "chip-map.json")]
    return envelope(chip_map, devices, source_files)


def check_unique(devices):
    seen = {}
    for device in devices:
        references = [device["id"], device["name"], device["backend"]["partId"]] + device["aliases"]
        for reference in {reference.lower() for reference in references}:
            owner = seen.setdefault(reference, device["id"])
            if owner != device["id"]:
                raise CatalogError(f"reference {reference} names both {owner} and {device['id']}")


def envelope(chip_map, devices, source_files):
    known_series = chip_map["series"]
    for device in devices:
        if device["series"] not in known_series or not device["name"].startswith(device["series"].upper()):
            raise CatalogError(f"{device['id']}: name does not follow series {device['series']}")
    joined = "".join(entry["sha256"] for entry in source_files)
    return {
        "schemaVersion": SCHEMA_VERSION,
        "version": chip_map["version"],
        "generatedAt": chip_map["generatedAt"],
        "deviceCount": len(devices),
        "sourceDigest": hashlib.sha256(joined.encode("ascii")).hexdigest(),
        "series": [
            {"id": series, "deviceCount": sum(1 for d in devices if d["series"] == series)}
            for series in known_series
        ],
        "sourceFiles": source_files,
        "devices": devices,
    }


def render(document):
    return (json.dumps(document, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--avrdude-conf", type=pathlib.Path, default=pathlib.Path("/etc/avrdude.conf"))
    parser.add_argument("--gputils", type=pathlib.Path, default=pathlib.Path("/usr/share/gputils"))
    parser.add_argument("--output", type=pathlib.Path, default=REPO_DIR / "src/catalog/device-catalog.json")
    parser.add_argument("--check", action="store_true",
                        help="do not write; exit 1 when the output file differs from a fresh run")
    args = parser.parse_args(argv)
    try:
        text = render(build_catalog(args.avrdude_conf, args.gputils))
    except (CatalogError, OSError, KeyError, ValueError) as error:
        print(f"generate_catalog: {error}", file=sys.stderr)
        return 2
    if args.check:
        current = args.output.read_bytes() if args.output.exists() else b""
        if current != text:
            print(f"generate_catalog: {args.output} is not what the generator produces", file=sys.stderr)
            return 1
        return 0
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_bytes(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
