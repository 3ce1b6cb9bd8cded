"""Builds the catalog record of one PelkB (PIC-compatible) device from its gputils data."""

from catalog_common import (
    CAPABILITIES,
    CatalogError,
    electrical,
    field_record,
    number,
    option_record,
    region,
)

CHIP_ID_MASK = 0x3FE0

# Where each core keeps its configuration words, and how wide they are.
_CORES = {
    0xFFF: ("pic-baseline", 12),
    0x2007: ("pic-midrange", 14),
    0x8007: ("pic-enhanced", 14),
}


def build_pic_device(entry, header, linker, tables, source_file):
    words = sorted(header["config_words"].items(), key=lambda item: item[1])
    core = _CORES.get(words[0][1])
    if core is None:
        raise CatalogError(f"{entry['part']}: unknown core (config at {words[0][1]:#x})")
    architecture, width = core
    flash_words = _flash_words(linker)
    regions = _regions(entry, header, linker, architecture, width, flash_words, words)
    return {
        "id": entry["name"].lower(),
        "name": entry["name"],
        "series": entry["series"],
        "platform": "pic",
        "architecture": architecture,
        "sourceFile": source_file,
        "catalogPartId": entry["catalogPartId"],
        "identity": _identity(entry, header, architecture),
        "protocols": ["ICSP"],
        "defaultProtocol": "ICSP",
        "backend": {"kind": "pic-icsp", "partId": entry["part"]},
        "capabilities": dict(CAPABILITIES),
        "memoryRegions": regions,
        "configuration": {
            "kind": "config",
            "label": "CONFIG",
            "registers": _registers(entry, header, words, width, tables["pic"]),
        },
        "electrical": electrical(tables["electrical"][entry["electrical"]]),
        "programming": _programming(entry, header, linker, architecture, flash_words, tables["pic"]),
        "aliases": list(entry["coreNames"]) + [entry["part"]],
    }


def _flash_words(linker):
    ends = [end for _, end in linker["code_pages"]]
    if linker["oscval"] is not None:
        ends.append(linker["oscval"])
    if not ends:
        raise CatalogError("linker script has no program memory")
    return max(ends) + 1


def _regions(entry, header, linker, architecture, width, flash_words, words):
    full = (1 << width) - 1
    idlocs = header["idlocs"]
    if len(idlocs) != 4 or idlocs != list(range(idlocs[0], idlocs[0] + 4)):
        raise CatalogError(f"{entry['part']}: ID locations {idlocs!r}")
    _check_protected(entry, linker, "idlocs", idlocs[0], 4)
    regions = [region("flash", "flash", 0, flash_words, "word", width, full, True)]
    if architecture == "pic-baseline":
        if idlocs[0] != flash_words:
            raise CatalogError(f"{entry['part']}: ID locations do not follow the flash")
    else:
        eedata = linker["eedata"]
        if eedata is None:
            raise CatalogError(f"{entry['part']}: no EEPROM in the linker script")
        start, end = eedata
        regions.append(region("eeprom", "eeprom", start, end - start + 1, "byte", 8, 0xFF, True))
    userid_bits = 7 if architecture == "pic-midrange" else width
    regions.append(region("userid", "userid", idlocs[0], 4, "word", userid_bits, full, True))
    if architecture != "pic-baseline":
        if header["devid"] is None:
            raise CatalogError(f"{entry['part']}: no device id address")
        regions.append(region("chipid", "chipid", header["devid"], 1, "word", width, full, False))
    for name, address in words:
        regions.append(region(name.lower(), "config", address, 1, "word", width, full, True))
    _check_protected(entry, linker, "config", words[0][1], len(words))
    return regions


def _check_protected(entry, linker, section, start, count):
    found = linker["protected"].get(section)
    if found is not None and found != (start, start + count - 1):
        raise CatalogError(f"{entry['part']}: {section} differs between header and linker script")


def _identity(entry, header, architecture):
    if architecture == "pic-baseline":
        if "deviceId" in entry:
            raise CatalogError(f"{entry['part']}: baseline parts have no device id")
        return {
            "kind": "none",
            "readable": False,
            "address": None,
            "value": None,
            "mask": None,
            "display": None,
            "endianness": "little",
        }
    value = number(entry["deviceId"])
    if value & CHIP_ID_MASK != value:
        raise CatalogError(f"{entry['part']}: device id {value:#x} has revision bits")
    return {
        "kind": "chipId",
        "readable": True,
        "address": header["devid"],
        "value": value,
        "mask": CHIP_ID_MASK,
        "display": f"0x{value:04X}",
        "endianness": "little",
    }


def _registers(entry, header, words, width, pic):
    full = (1 << width) - 1
    profiles = [pic["configProfiles"][name] for name in entry.get("configProfiles", [])]
    registers = []
    for order, (name, address) in enumerate(words):
        register_id = name.lower()
        fields = _header_fields(header["config_fields"].get(name, []), full, pic)
        default_value = full
        for profile in profiles:
            fields = _apply_profile(fields, profile, register_id, pic)
            if "defaultValue" in profile and order == 0:
                default_value = number(profile["defaultValue"])
        bare = [field["id"] for field in fields if field["record"] is None]
        if bare:
            raise CatalogError(f"{entry['part']}: configuration fields without bits: {bare!r}")
        fields.sort(key=lambda field: field["record"]["bitOffset"])
        implemented = 0
        for field in fields:
            if field["implemented"]:
                implemented |= field["record"]["rawMask"]
        registers.append({
            "id": register_id,
            "name": name,
            "kind": "config",
            "address": address,
            "widthBits": width,
            "sizeBytes": 2,
            "defaultValue": default_value,
            "implementedMask": implemented,
            "directWritable": True,
            "programWritable": True,
            "writeOrder": order,
            "fields": [field["record"] for field in fields],
        })
    _require_code_protection(entry, registers)
    return registers


def _header_fields(header_fields, full, pic):
    """The header's fields of one word; a field whose options set no bit has no record yet."""
    fields = []
    for raw in header_fields:
        field_id = raw["id"].lower()
        mask = 0
        for _, value in raw["options"]:
            mask |= ~value & full
        record = None
        if mask:
            options = [
                option_record(name.upper(), value & mask, _option_texts(field_id, name.upper(), pic))
                for name, value in raw["options"]
            ]
            hidden = field_id in pic["hiddenFields"]
            record = field_record(field_id, mask, pic["fields"].get(field_id), hidden, options)
        fields.append({"id": field_id, "record": record, "implemented": True})
    return fields


def _apply_profile(fields, profile, register_id, pic):
    """Replaces or adds the profile's fields of this register."""
    extra = [item for item in profile["fields"] if item["register"] == register_id]
    replaced = {item["id"] for item in extra}
    result = [field for field in fields if field["id"] not in replaced]
    for item in extra:
        field_id = item["id"]
        options = [
            option_record(name, number(value), _option_texts(field_id, name, pic))
            for name, value in item["options"]
        ]
        hidden = item.get("hidden", field_id in pic["hiddenFields"])
        record = field_record(field_id, number(item["rawMask"]), pic["fields"][field_id], hidden, options)
        result.append({"id": field_id, "record": record, "implemented": item["implemented"]})
    return result


def _option_texts(field_id, option, pic):
    texts = pic["options"].get(field_id, {}).get(option)
    if texts:
        return texts
    template = pic["onOff"].get(option)
    field_texts = pic["fields"].get(field_id)
    if template and field_texts:
        return {key: template[key].format(**field_texts) for key in ("en", "zhCN")}
    raise CatalogError(f"no description for option {option} of field {field_id}")


def _require_code_protection(entry, registers):
    for register in registers:
        for field in register["fields"]:
            if field["id"] == "cp":
                names = [option["name"] for option in field["options"]]
                if "ON" in names and "OFF" in names:
                    return
    raise CatalogError(f"{entry['part']}: no code-protection field with ON and OFF")


def _programming(entry, header, linker, architecture, flash_words, pic):
    profile = pic["programming"][entry["programming"]]
    record = {
        "interfaces": ["icsp"],
        "memoryTechnology": "ee",
        "eraseAlgorithm": profile["eraseAlgorithm"],
        "rowSizes": dict(profile["rowSizes"]),
        "waitTimes": {key: {"value": value, "unit": "us"} for key, value in profile["waitTimes"].items()},
    }
    if architecture == "pic-baseline":
        record["supportsProgramMemoryRead"] = False
        osccal = [flash_words - 1]
    else:
        read_set = _read_register_set(entry, header, architecture)
        record["supportsProgramMemoryRead"] = read_set != "midrange-eeprom"
        record["programMemoryReadRegisters"] = _read_registers(entry, header, pic["readRegisters"][read_set])
        osccal = [] if linker["oscval"] is None else [linker["oscval"]]
    record["hasVppFirst"] = True
    record["osccalWordAddresses"] = osccal
    return record


def _read_register_set(entry, header, architecture):
    self_read = "EEPGD" in header["bits"].get("EECON1", {})
    if architecture == "pic-enhanced":
        if not self_read:
            raise CatalogError(f"{entry['part']}: enhanced core without EEPGD")
        return "enhanced"
    return "midrange-flash" if self_read else "midrange-eeprom"


def _read_registers(entry, header, read_set):
    registers = header["registers"]
    result = []
    for candidates in read_set["registers"]:
        name = next((candidate for candidate in candidates if candidate in registers), None)
        if name is None:
            raise CatalogError(f"{entry['part']}: none of {candidates!r} in the header")
        address = registers[name]
        same = [other for other, value in registers.items() if value == address and other != name]
        bits = {}
        for alias in [name] + same:
            for bit_name, bit in header["bits"].get(alias, {}).items():
                bits.setdefault(bit_name, bit)
        implemented = 0
        for bit in bits.values():
            implemented |= 1 << bit
        fields = []
        if name == "EECON1":
            for field_name in read_set["fields"]:
                if field_name not in bits:
                    raise CatalogError(f"{entry['part']}: EECON1 has no {field_name}")
                fields.append({
                    "name": field_name,
                    "mode": "DS.0",
                    "rawMask": 1 << bits[field_name],
                    "bitOffset": bits[field_name],
                    "widthBits": 1,
                })
        result.append({
            "name": name,
            "aliases": same,
            "address": address,
            "implementedMask": implemented or 0xFF,
            "fields": fields,
        })
    return result

