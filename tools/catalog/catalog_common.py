"""Pieces shared by the PIC and AVR device builders."""


class CatalogError(Exception):
    pass


CAPABILITIES = {
    "identify": True,
    "read": True,
    "inspectFirmware": True,
    "erase": True,
    "verify": True,
    "program": True,
    "writeConfig": True,
}


def number(text):
    """A table number: an int, or text in decimal or with a 0x prefix."""
    return text if isinstance(text, int) else int(text, 0)


def low_bit(mask):
    if mask <= 0:
        raise CatalogError(f"field mask {mask:#x} has no bit")
    return (mask & -mask).bit_length() - 1


def field_record(field_id, mask, texts, hidden, options):
    """A configuration field in document key order."""
    offset = low_bit(mask)
    return {
        "id": field_id,
        "name": "Reserved" if field_id == "reserved" else field_id.upper(),
        "description": description(texts),
        "rawMask": mask,
        "bitOffset": offset,
        "widthBits": mask.bit_length() - offset,
        "hidden": hidden,
        "options": options,
    }


def option_record(name, value, texts):
    return {"name": name, "value": value, "description": description(texts)}


def description(texts):
    if not texts or not texts.get("en") or not texts.get("zhCN"):
        raise CatalogError(f"missing description texts: {texts!r}")
    return {"en": texts["en"], "zhCN": texts["zhCN"]}


def region(region_id, kind, start, count, unit, bits, erased, writable, page_size=0):
    """A memory region in document key order."""
    per_location = 2 if unit == "word" else 1
    label = {"flash": "Flash", "eeprom": "Eeprom"}.get(region_id, region_id.upper())
    return {
        "id": region_id,
        "label": label,
        "kind": kind,
        "startAddress": start,
        "locationCount": count,
        "size": count * per_location,
        "addressUnit": unit,
        "bytesPerLocation": per_location,
        "implementedBits": bits,
        "pageSize": page_size,
        "erasedValue": erased,
        "writable": writable,
    }


def electrical(profile):
    """Voltages as floats, so that the document writes them with a fraction."""
    keys = ("vccMin", "vccMax", "defaultVoltage", "vppMin", "vppMax")
    return {key: float(profile[key]) for key in keys if key in profile}
