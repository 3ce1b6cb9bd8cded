"""Builds the catalog record of one PelkA (AVR-compatible) device from avrdude.conf."""

from avrdude_conf import integer
from catalog_common import (
    CAPABILITIES,
    CatalogError,
    electrical,
    field_record,
    low_bit,
    number,
    option_record,
    region,
)

FUSE_REGISTERS = ("efuse", "hfuse", "lfuse", "lock")

# avrdude's programming modes and the interface names the catalog uses for them.
_INTERFACES = {
    "PM_debugWIRE": "dw",
    "PM_HVPP": "hvpp",
    "PM_HVSP": "hvsp",
    "PM_ISP": "isp",
    "PM_JTAG": "megajtag",
    "PM_JTAGmkI": "megajtag",
}


def build_avr_device(entry, part, tables, source_file):
    signature = [int(value, 0) for value in part["attributes"].get("signature", [])]
    if len(signature) != 3:
        raise CatalogError(f"{entry['part']}: signature {signature!r}")
    modes = part["attributes"].get("prog_modes", [])
    interfaces = sorted({_INTERFACES[mode] for mode in modes if mode in _INTERFACES})
    protocols = ["ISP"] + (["HVSP"] if "PM_HVSP" in modes else [])
    return {
        "id": entry["name"].lower(),
        "name": entry["name"],
        "series": entry["series"],
        "platform": "avr",
        "architecture": "avr8",
        "sourceFile": source_file,
        "identity": {
            "kind": "signature",
            "readable": True,
            "address": 0,
            "value": signature,
            "mask": [255, 255, 255],
            "display": "0x" + " ".join(f"{byte:02X}" for byte in signature),
            "endianness": "big",
        },
        "protocols": protocols,
        "defaultProtocol": protocols[0],
        "backend": {"kind": "avrdude", "partId": entry["part"]},
        "capabilities": dict(CAPABILITIES),
        "memoryRegions": _regions(entry, part),
        "configuration": {
            "kind": "fuse",
            "label": "Fuse / Lock",
            "registers": _registers(entry, part, tables["avr"]),
        },
        "electrical": electrical(tables["electrical"][entry["electrical"]]),
        "programming": {"interfaces": interfaces},
        "aliases": _aliases(entry, part),
    }


def _memory(entry, part, name, key):
    memory = part["memories"].get(name)
    if memory is None or key not in memory:
        raise CatalogError(f"{entry['part']}: avrdude.conf gives no {key} of {name}")
    return integer(memory[key])


def _regions(entry, part):
    regions = []
    for name in ("flash", "eeprom"):
        size = _memory(entry, part, name, "size")
        page = _memory(entry, part, name, "page_size")
        regions.append(region(name, name, 0, size, "byte", 8, 0xFF, True, page))
    if _memory(entry, part, "signature", "size") != 3:
        raise CatalogError(f"{entry['part']}: signature memory is not 3 bytes")
    regions.append(region("signature", "signature", 0, 3, "byte", 8, 0xFF, False))
    addresses = {"efuse": 2, "hfuse": 1, "lfuse": 0, "lock": 0}
    for name in _fuse_memories(entry, part):
        kind = "lock" if name == "lock" else "fuse"
        regions.append(region(name, kind, addresses[name], 1, "byte", 8, 0xFF, True))
    return regions


def _fuse_memories(entry, part):
    present = [name for name in FUSE_REGISTERS if name in part["memories"]]
    for name in present:
        if _memory(entry, part, name, "size") != 1:
            raise CatalogError(f"{entry['part']}: {name} is not one byte")
    return present


def _registers(entry, part, avr):
    layout = avr["layouts"][entry["fuseLayout"]]
    present = _fuse_memories(entry, part)
    described = [name for name in FUSE_REGISTERS if name in layout]
    if present != described:
        raise CatalogError(f"{entry['part']}: avrdude.conf has {present}, the layout {described}")
    defaults = entry["defaults"]
    registers = []
    for name in present:
        settings = avr["registers"][name]
        fields = layout[name] if name != "lock" else avr["lockLayouts"][layout["lock"]]
        records = [_field(entry, part, avr, layout_entry) for layout_entry in fields]
        implemented = 0
        for record in records:
            implemented |= record["rawMask"]
        if name not in defaults:
            raise CatalogError(f"{entry['part']}: no default value of {name}")
        registers.append({
            "id": name,
            "name": settings["name"],
            "kind": settings["kind"],
            "address": settings["address"],
            "widthBits": 8,
            "sizeBytes": 1,
            "defaultValue": number(defaults[name]),
            "implementedMask": implemented,
            "directWritable": settings["directWritable"],
            "programWritable": True,
            "writeOrder": settings["writeOrder"],
            "fields": records,
        })
    return registers


def _field(entry, part, avr, layout_entry):
    field_id, mask = layout_entry[0], number(layout_entry[1])
    option_set = layout_entry[2] if len(layout_entry) > 2 else None
    shift = low_bit(mask)
    if option_set == "bootsz":
        options = _boot_size_options(entry, part, avr, shift)
    elif option_set:
        options = [
            option_record(name, value << shift, {"en": en, "zhCN": zh})
            for name, value, en, zh in avr["optionSets"][option_set]
        ]
    else:
        options = []
    for option in options:
        if option["value"] & ~mask:
            raise CatalogError(f"{entry['part']}: option {option['name']} outside {field_id}")
    return field_record(field_id, mask, avr["fields"][field_id], False, options)


def _boot_size_options(entry, part, avr, shift):
    """BOOTSZ = 3 selects the smallest boot section; each step down doubles it."""
    attributes = part["attributes"]
    if integer(attributes.get("n_boot_sections", ["0"])) != 4:
        raise CatalogError(f"{entry['part']}: boot size field without four boot sections")
    smallest_words = integer(attributes["boot_section_size"]) // 2
    template = avr["bootSizeOption"]
    options = []
    for value in range(4):
        words = smallest_words << (3 - value)
        texts = {key: template[key].format(words=words) for key in ("en", "zhCN")}
        options.append(option_record(template["name"].format(words=words), value << shift, texts))
    return options


def _aliases(entry, part):
    maker_name = part["desc"]
    if maker_name.lower() != entry["part"]:
        raise CatalogError(f"{entry['part']}: avrdude.conf names the part {maker_name}")
    capital_form = maker_name[:2] + maker_name[2].upper() + maker_name[3:]
    aliases = list(entry["coreNames"]) + [maker_name, capital_form + entry.get("capitalFormSuffix", "")]
    if entry["part"].endswith("a") and maker_name.endswith("A"):
        aliases.append(maker_name[:-1])
    return aliases
