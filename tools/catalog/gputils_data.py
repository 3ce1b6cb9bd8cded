"""Readers for gputils' processor headers (p*.inc) and linker scripts (*_g.lkr).

A header gives the special function registers with their bits, the configuration word
addresses, every configuration option as an `_FIELD_OPTION EQU H'value'` line (options
of one field stand in one paragraph), the device id address and the ID locations.
A linker script gives the program memory pages, the EEPROM data range and, where the
chip keeps one, the oscillator calibration word.
"""

import re

_EQU_RE = re.compile(r"^(?P<name>[A-Za-z_]\w*)\s+EQU\s+H'(?P<value>[0-9A-Fa-f]+)'")
_SECTION_RE = re.compile(r"^;-----\s+(?P<name>\w+)\s+(?P<kind>Bits|Options)\b")
_CODEPAGE_RE = re.compile(
    r"^CODEPAGE\s+NAME=(?P<name>\S+)\s+START=(?P<start>0x[0-9A-Fa-f]+)\s+"
    r"END=(?P<end>0x[0-9A-Fa-f]+)(?P<rest>.*)$"
)


class HeaderError(Exception):
    pass


def parse_header(text):
    """Returns {"registers", "bits", "config_words", "config_fields", "devid", "idlocs"}.

    registers: SFR name -> address, in file order.
    bits: SFR name -> {bit name: bit number}.
    config_words: configuration word name ("CONFIG", "CONFIG1", ...) -> address.
    config_fields: word name -> list of fields in file order; a field is
        {"id": "FOSC", "options": [(option name, word value), ...]} (aliases dropped).
    devid: address of the device id word or None; idlocs: ID location addresses.
    """
    registers, bits, words, fields = {}, {}, {}, {}
    devid, idlocs = None, []
    in_registers = False
    in_config = False
    section = None  # (name, kind) of the current ";----- X Bits/Options" section
    paragraph = []

    def close_paragraph():
        if section and section[1] == "Options" and paragraph:
            field = _field_from_paragraph(paragraph)
            if field:
                fields.setdefault(section[0], []).append(field)
        paragraph.clear()

    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith(";-----Bank"):
            continue  # bank markers inside the register list
        if line.startswith(";-----"):
            close_paragraph()
            match = _SECTION_RE.match(line)
            section = (match.group("name"), match.group("kind")) if match else None
            in_registers = "Register Files" in line
            continue
        if line.startswith(";====="):
            close_paragraph()
            section = None
            in_registers = False
            continue
        if "Configuration Bits" in line:
            in_config = True
        if not line:
            close_paragraph()
            continue
        match = _EQU_RE.match(line)
        if not match:
            continue
        name, value = match.group("name"), int(match.group("value"), 16)
        if in_registers:
            registers.setdefault(name, value)
        elif section and section[1] == "Bits":
            bits.setdefault(section[0], {}).setdefault(name, value)
        elif section and section[1] == "Options":
            paragraph.append((name, value))
        elif in_config and re.fullmatch(r"_CONFIG\d*", name):
            words[name[1:]] = value
        elif in_config and name == "_DEVID1":
            devid = value
        elif in_config and re.fullmatch(r"_IDLOC\d", name):
            idlocs.append(value)
    close_paragraph()
    if not words:
        raise HeaderError("no configuration words")
    return {
        "registers": registers,
        "bits": bits,
        "config_words": words,
        "config_fields": fields,
        "devid": devid,
        "idlocs": idlocs,
    }


def _field_from_paragraph(entries):
    """One field from its option lines; the first line names the field.

    `_FOSC_LP` and `_LP_OSC` describe the same option: only the lines that start with the
    field's own name are kept, and an option whose name or value was already seen is dropped.
    """
    first = entries[0][0]
    if not first.startswith("_") or "_" not in first[1:]:
        return None
    field = first[1:].split("_", 1)[0]
    prefix = f"_{field}_"
    options, seen_names, seen_values = [], set(), set()
    for name, value in entries:
        if not name.startswith(prefix):
            continue
        option = name[len(prefix):]
        if option in seen_names or value in seen_values:
            continue
        seen_names.add(option)
        seen_values.add(value)
        options.append((option, value))
    return {"id": field, "options": options}


def parse_linker_script(text):
    """Returns {"code_pages": [(start, end)], "eedata": (start, end) or None,
    "oscval": address or None, "protected": {name: (start, end)}}."""
    pages, protected = [], {}
    for raw in text.splitlines():
        match = _CODEPAGE_RE.match(raw.strip())
        if not match:
            continue
        start, end = int(match.group("start"), 16), int(match.group("end"), 16)
        if "PROTECTED" in match.group("rest"):
            # Section names come with and without a leading dot ("oscval", ".oscval").
            protected[match.group("name").lstrip(".")] = (start, end)
        else:
            pages.append((start, end))
    oscval = protected.get("oscval")
    return {
        "code_pages": pages,
        "eedata": protected.get("eedata"),
        "oscval": oscval[0] if oscval else None,
        "protected": protected,
    }
